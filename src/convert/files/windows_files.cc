/*
 * Passes each call straight to one Win32 function and hands back what it returns, so after a
 * failure the caller can still read GetLastError.
 */
#include "convert/files/windows_files.h"

HANDLE windows_create_file(const wchar_t* path, DWORD access, DWORD share, DWORD creation,
                           DWORD flags) {
  // Failure is INVALID_HANDLE_VALUE, not null; the null security attributes keep child processes
  // from inheriting the handle.
  return CreateFileW(path, access, share, nullptr, creation, flags, nullptr);
}

BOOL windows_write_file(HANDLE file, const void* data, DWORD size, DWORD* written) {
  // With no OVERLAPPED given, `written` must not be null.
  return WriteFile(file, data, size, written, nullptr);
}

BOOL windows_flush_file(HANDLE file) {
  return FlushFileBuffers(file);
}

BOOL windows_file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return GetFileInformationByHandle(file, info);
}

BOOL windows_move_file(const wchar_t* from, const wchar_t* to, DWORD flags) {
  return MoveFileExW(from, to, flags);
}

BOOL windows_delete_file(const wchar_t* path) {
  return DeleteFileW(path);
}

void windows_sleep(DWORD milliseconds) {
  Sleep(milliseconds);
}

BOOL windows_console_handler(PHANDLER_ROUTINE handler, BOOL add) {
  // Windows runs `handler` on a separate thread.
  return SetConsoleCtrlHandler(handler, add);
}
