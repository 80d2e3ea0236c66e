#include <io.h>
#include <windows.h>

#include "convert/file_platform.h"

namespace {

bool identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, info) != 0;
}

}  // namespace

bool stream_is_directory(FILE* stream) {
  BY_HANDLE_FILE_INFORMATION info;
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return identity_of(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool path_names_stream_file(const char* path, FILE* stream) {
  BY_HANDLE_FILE_INFORMATION opened;
  HANDLE log = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!identity_of(log, &opened)) return false;

  // Opening with no access rights asks only for the file's identity, and sharing everything
  // keeps the log, which this process holds open, from blocking the query.
  HANDLE named_file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION named;
  const bool known = identity_of(named_file, &named);
  if (named_file != INVALID_HANDLE_VALUE) CloseHandle(named_file);
  return known && opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         opened.nFileIndexHigh == named.nFileIndexHigh &&
         opened.nFileIndexLow == named.nFileIndexLow;
}

void let_size_limit_fail_writes() {
  // Windows has no file-size signal: such a write already fails with an error.
}
