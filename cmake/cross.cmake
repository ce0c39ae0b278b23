# Shared part of the cross toolchain files: Debian's cross compiler for SPK_TRIPLET, the target's
# multiarch libraries and .pc files (dpkg --add-architecture), and qemu-user as the emulator that
# runs the target's programs. The programs run on the cross toolchain's own C library
# (/usr/SPK_TRIPLET/lib), the one whose headers they were compiled with.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${SPK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${SPK_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${SPK_TRIPLET})

# Only the target's folders: /usr/lib/SPK_TRIPLET for libraries (CMAKE_LIBRARY_ARCHITECTURE),
# the shared /usr/include for headers, the build machine's programs.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config (which FindEXPAT asks first) reads the target's .pc files, not the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${SPK_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})

find_program(SPK_QEMU qemu-${SPK_QEMU_ARCH} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SPK_QEMU} -L /usr/${SPK_TRIPLET} -E
        LD_LIBRARY_PATH=/usr/${SPK_TRIPLET}/lib)
