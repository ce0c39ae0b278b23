# 32-bit ARM, hard float, as a 32-bit audio HAL process runs (Debian's g++-arm-linux-gnueabihf,
# qemu-arm): cmake --toolchain cmake/armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(SPK_TRIPLET arm-linux-gnueabihf)
set(SPK_QEMU_ARCH arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
