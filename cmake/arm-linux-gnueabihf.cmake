# Cross build of the 32-bit ARM Linux program (ARMv7 with hardware floating point: Raspberry Pi 2
# and later with a 32-bit system) with Debian's g++-arm-linux-gnueabihf. Tests run under
# qemu-arm (Debian package qemu-user).
set(HALVEK_CROSS_PROCESSOR armv7l)
set(HALVEK_CROSS_TRIPLET arm-linux-gnueabihf)
set(HALVEK_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
