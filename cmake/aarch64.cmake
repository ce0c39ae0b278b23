# 64-bit ARM (Debian's g++-aarch64-linux-gnu, qemu-aarch64): cmake --toolchain cmake/aarch64.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(SPK_TRIPLET aarch64-linux-gnu)
set(SPK_QEMU_ARCH aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
