# Cross build of the 64-bit ARM Linux program (Raspberry Pi 3 and later with a 64-bit system, and
# other ARMv8 boards) with Debian's g++-aarch64-linux-gnu. Tests run under qemu-aarch64
# (Debian package qemu-user), which finds the target's C library in its folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(HALVEK_CROSS_TRIPLET aarch64-linux-gnu)
set(HALVEK_CROSS_ROOT /usr/${HALVEK_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${HALVEK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HALVEK_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH ${HALVEK_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(HALVEK_QEMU qemu-aarch64)
if(HALVEK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVEK_QEMU} -L ${HALVEK_CROSS_ROOT})
endif()
