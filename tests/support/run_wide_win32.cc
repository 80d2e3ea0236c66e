// Starts a program with a command line that no shell on the host can pass: its second argument
// is UTF-8 in which "%D800" stands for a lone UTF-16 surrogate, as Windows itself allows in a
// file name argument. The program shares this one's standard handles; the exit status is its.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

// The UTF-16 of `text`, ASCII but for "%D800".
std::wstring widen(const char* text) {
  std::wstring wide;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::strncmp(p, "%D800", 5) == 0) {
      wide += static_cast<wchar_t>(0xD800);
      p += 4;
    } else {
      wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    }
  }
  return wide;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  char argument[256];
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, argument, sizeof argument, nullptr, nullptr);
  if (length <= 0) return 2;
  std::wstring command = std::wstring(L"\"") + argv[1] + L"\" \"" + widen(argument) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return 3;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
