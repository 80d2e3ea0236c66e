#include "fake_windows_files.h"

#include "convert/files/windows_files.h"

windows_faults fake;

void reset_fake() {
  fake = windows_faults();
}

HANDLE windows_create_file(const wchar_t* path, DWORD access, DWORD share, DWORD creation,
                           DWORD flags) {
  if (access == DELETE) {
    ++fake.tries;
    // With held_tries at 2 two opens fail and the third goes through; -1 never reaches 0.
    if (fake.held_tries != 0) {
      if (fake.held_tries > 0) --fake.held_tries;
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;
    }
  }
  return CreateFileW(path, access, share, nullptr, creation, flags, nullptr);
}

BOOL windows_write_file(HANDLE file, const void* data, DWORD size, DWORD* written) {
  if (fake.first_write != nullptr) {
    void (*call)() = fake.first_write;
    // Cleared before the call, so that a write made inside it does not call it again.
    fake.first_write = nullptr;
    call();
  }
  if (fake.write_fails) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return WriteFile(file, data, size, written, nullptr);
}

BOOL windows_flush_file(HANDLE file) {
  if (fake.flush_fails) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  return FlushFileBuffers(file);
}

BOOL windows_file_information(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  const BOOL got = GetFileInformationByHandle(file, info);
  if (got && fake.no_index) {
    info->nFileIndexHigh = 0;
    info->nFileIndexLow = 0;
  }
  return got;
}

BOOL windows_move_file(const wchar_t* from, const wchar_t* to, DWORD flags) {
  fake.move_flags = flags;
  if (fake.move_error != 0) {
    SetLastError(fake.move_error);
    // A count of 1 drops to 0 here and clears the error, so the next move goes through; a count of
    // 0 from the start leaves it set.
    if (fake.move_error_tries > 0 && --fake.move_error_tries == 0) fake.move_error = 0;
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

BOOL windows_delete_file(const wchar_t* path) {
  if (fake.delete_held_tries != 0) {
    if (fake.delete_held_tries > 0) --fake.delete_held_tries;
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (fake.deleted_first) DeleteFileW(path);
  fake.deleted = path;
  return DeleteFileW(path);
}

void windows_sleep(DWORD milliseconds) {
  fake.waits.push_back(milliseconds);
}

BOOL windows_console_handler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) {
    fake.handler = handler;
  } else if (fake.handler == handler) {
    fake.handler = nullptr;
  }
  return TRUE;
}
