# Cross build of the 64-bit ARM Linux program (Raspberry Pi 3 and later with a 64-bit system, and
# other ARMv8 boards) with Debian's g++-aarch64-linux-gnu. Tests run under qemu-aarch64
# (Debian package qemu-user).
set(HALVEK_CROSS_PROCESSOR aarch64)
set(HALVEK_CROSS_TRIPLET aarch64-linux-gnu)
set(HALVEK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
