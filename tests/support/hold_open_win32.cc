// Holds a file open the way another program on Windows may (an editor, a flash tool, a virus
// scanner): for reading, sharing reading and writing but not deletion, so that the file cannot
// be replaced. Says "holding" once the file is open, and lets go when its input ends.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::fputs("holding\n", stdout);
  std::fflush(stdout);
  char ignored[64];
  DWORD got = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), ignored, sizeof ignored, &got, nullptr) &&
         got > 0) {
  }
  CloseHandle(file);
  return 0;
}
