#include <windows.h>

#include <cstring>
#include <new>
#include <string>

#include "convert/file_platform.h"
#include "wide_text.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");

// Full paths from this length on take their extended-length form, so that neither the image
// beside the log nor the file written aside runs into the 260-character limit of MAX_PATH.
constexpr size_t LONG_PATH_FROM = MAX_PATH - 12;

// The UTF-16 path for the wide file functions. False for a path that is not UTF-8 (an argument
// with an unpaired surrogate), which names no file.
bool wide_path(const char* path, std::wstring* out) try {
  std::u16string text;
  if (!utf16_from_utf8(path, std::strlen(path), &text)) return false;
  const auto* given = reinterpret_cast<const wchar_t*>(text.c_str());
  const DWORD needed = GetFullPathNameW(given, 0, nullptr, nullptr);
  if (needed > LONG_PATH_FROM) {
    std::u16string full(needed, u'\0');
    const DWORD length =
        GetFullPathNameW(given, needed, reinterpret_cast<wchar_t*>(&full[0]), nullptr);
    if (length > 0 && length < needed) {
      full.resize(length);
      text = extended_length_path(full);
    }
  }
  out->assign(reinterpret_cast<const wchar_t*>(text.c_str()), text.size());
  return true;
} catch (const std::bad_alloc&) {
  return false;
}

HANDLE handle_of(const platform_file* file) {
  return reinterpret_cast<HANDLE>(file->handle);
}

// Opens `path` with CreateFileW; INVALID_HANDLE_VALUE when that fails or the path is not UTF-8.
HANDLE open_wide(const char* path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
  std::wstring wide;
  if (!wide_path(path, &wide)) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(wide.c_str(), access, share, nullptr, creation, flags, nullptr);
}

bool identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, info) != 0;
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool open_log(const char* path, platform_file* log) {
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device (NUL, CON, COM1, and
  // AUX, also as aux.log) opens, but is no file on a disk.
  HANDLE file = open_wide(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return false;
  }
  log->handle = reinterpret_cast<intptr_t>(file);
  return true;
}

bool path_names_file(const char* path, const platform_file* file) {
  BY_HANDLE_FILE_INFORMATION opened;
  if (!identity_of(handle_of(file), &opened)) return false;
  // Opening with no access rights asks only for the file's identity, and sharing everything
  // keeps the log, which this process holds open, from blocking the query.
  HANDLE named_file = open_wide(path, 0, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION named;
  const bool known = identity_of(named_file, &named);
  if (named_file != INVALID_HANDLE_VALUE) CloseHandle(named_file);
  return known && opened.dwVolumeSerialNumber == named.dwVolumeSerialNumber &&
         opened.nFileIndexHigh == named.nFileIndexHigh &&
         opened.nFileIndexLow == named.nFileIndexLow;
}

bool may_replace(const char* path) {
  // A link is opened itself, not what it points to. Opening an existing file does not empty it.
  HANDLE file = open_wide(path, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file != INVALID_HANDLE_VALUE) {
    // A read-only file is not to be replaced, whatever rights the user has beyond it.
    BY_HANDLE_FILE_INFORMATION info;
    const bool read_only =
        identity_of(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(file);
    return !read_only;
  }
  // An image that another program holds open may be free again by the end; if not, the rename
  // fails then, and the older image stays.
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_SHARING_VIOLATION;
}

bool create_beside(const char* path, platform_file* file, char* name_out) {
  static const char LETTERS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const size_t length = std::strlen(path);
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Never 0, which the xorshift below would keep.
  uint32_t seed = (GetTickCount() ^ (GetCurrentProcessId() << 16) ^ now.LowPart) | 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::memcpy(name_out, path, length);
    name_out[length] = '.';
    for (size_t i = 1; i < UNIQUE_SUFFIX_LENGTH; ++i) {
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      name_out[length + i] = LETTERS[seed % (sizeof LETTERS - 1)];
    }
    name_out[length + UNIQUE_SUFFIX_LENGTH] = '\0';
    HANDLE created = open_wide(name_out, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (created != INVALID_HANDLE_VALUE) {
      file->handle = reinterpret_cast<intptr_t>(created);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

ptrdiff_t read_some(platform_file* file, void* buffer, size_t size) {
  DWORD got = 0;
  if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return static_cast<ptrdiff_t>(got);
}

bool rewind_file(platform_file* file) {
  LARGE_INTEGER start = {};
  return SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) != 0;
}

bool write_all(platform_file* file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(handle_of(file), p, static_cast<DWORD>(size), &put, nullptr) || put == 0) {
      return false;
    }
    p += put;
    size -= put;
  }
  return true;
}

bool secure_before_rename(platform_file* file) {
  // NTFS and FAT may record the rename before the file's data, so the data goes to the disk
  // first: for an image of 64 KiB, a few milliseconds.
  return FlushFileBuffers(handle_of(file)) != 0;
}

bool close_file(platform_file* file) {
  return CloseHandle(handle_of(file)) != 0;
}

bool replace_file(const char* from, const char* to) {
  std::wstring wide_from;
  std::wstring wide_to;
  if (!wide_path(from, &wide_from) || !wide_path(to, &wide_to)) return false;
  // A file that another program holds open without sharing its deletion must stay: ask for the
  // right to delete it first, which is refused then, rather than leave it to the rename alone
  // (not every system that runs Windows programs refuses the rename too).
  HANDLE target = CreateFileW(wide_to.c_str(), DELETE, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target != INVALID_HANDLE_VALUE) {
    CloseHandle(target);
  } else if (GetLastError() == ERROR_SHARING_VIOLATION) {
    return false;
  }
  return MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void remove_file(const char* path) {
  std::wstring wide;
  if (wide_path(path, &wide)) DeleteFileW(wide.c_str());
}
