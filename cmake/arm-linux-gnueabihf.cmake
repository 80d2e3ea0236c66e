# Cross build of the 32-bit ARM Linux program (ARMv7 with hardware floating point: Raspberry Pi 2
# and later with a 32-bit system) with Debian's g++-arm-linux-gnueabihf. Tests run under
# qemu-arm (Debian package qemu-user), which finds the target's C library in its folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(HALVEK_CROSS_TRIPLET arm-linux-gnueabihf)
set(HALVEK_CROSS_ROOT /usr/${HALVEK_CROSS_TRIPLET})
set(CMAKE_C_COMPILER ${HALVEK_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${HALVEK_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH ${HALVEK_CROSS_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(HALVEK_QEMU qemu-arm)
if(HALVEK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVEK_QEMU} -L ${HALVEK_CROSS_ROOT})
endif()
