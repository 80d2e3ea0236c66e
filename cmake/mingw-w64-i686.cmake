# Cross build of the 32-bit Windows console program with Debian's mingw-w64 (g++-mingw-w64-i686),
# in its win32-threads flavour: its runtime calls nothing that Windows XP lacks, where the POSIX
# flavour's winpthreads calls GetTickCount64. That flavour has no std::mutex, so the tests give
# GoogleTest a Notification of their own (tests/support/gtest_win32_threads.h).
# Tests of the Windows build run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(HALVEK_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${HALVEK_MINGW_PREFIX}-gcc-win32)
set(CMAKE_CXX_COMPILER ${HALVEK_MINGW_PREFIX}-g++-win32)
set(CMAKE_RC_COMPILER ${HALVEK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HALVEK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A bare Windows has no libstdc++, libgcc or winpthread DLLs: link them into the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

find_program(HALVEK_WINE wine)
if(HALVEK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HALVEK_WINE})
endif()
