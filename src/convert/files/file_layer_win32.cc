#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/string_alloc.h"
#include "convert/files/aside_name.h"
#include "convert/files/aside_watch_win32.h"
#include "convert/files/file_layer.h"
#include "convert/files/retry_win32.h"
#include "convert/files/same_path_win32.h"
#include "convert/files/wide_path_win32.h"
#include "convert/files/windows_files.h"

// The image path, its form for the system and that of the file written aside, and the file
// aside itself. Windows XP can open no file relative to a folder and rename none by its handle,
// so each step names its file by its full path.
struct image_place {
  const char* image_path;  // the image path, as given
  wchar_t* wide_image;     // the image path for the system
  wchar_t* wide_aside;     // the path of the file written aside for the system: the image's
                           // and a suffix
  size_t wide_length;      // the units of `wide_image`
  platform_file aside;     // the file written aside while it is open
  bool aside_open;
  bool aside_named;  // the file written aside is there, under `wide_aside`
  char* aside_name;  // room for the image path and the suffix of the file written aside
};

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(const platform_file* file) {
  return reinterpret_cast<HANDLE>(file->handle);
}

bool identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return file != INVALID_HANDLE_VALUE && windows_file_information(file, info) != 0;
}

bool has_index(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.nFileIndexHigh | info.nFileIndexLow) != 0;
}

}  // namespace

status_code open_log(const char* path, const image_place*, platform_file* log) {
  wchar_t* wide = nullptr;
  size_t length = 0;
  const made got = wide_path(path, &wide, &length);
  if (got != made::PATH) {
    return got == made::NO_MEMORY ? STATUS_OUT_OF_MEMORY : STATUS_INPUT_OPEN_FAILED;
  }
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device (NUL, CON, COM1, and
  // AUX, also as aux.log) opens, but is no file on a disk.
  HANDLE file = windows_create_file(wide, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  std::free(wide);
  if (file == INVALID_HANDLE_VALUE) return STATUS_INPUT_OPEN_FAILED;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return STATUS_INPUT_OPEN_FAILED;
  }
  log->handle = reinterpret_cast<intptr_t>(file);
  return STATUS_OK;
}

status_code image_is_log(const image_place* place, const char* log_path, const platform_file* log) {
  BY_HANDLE_FILE_INFORMATION opened;
  if (!identity_of(handle_of(log), &opened)) return STATUS_OK;
  // Opening with no access rights asks only for the file's identity, and sharing everything
  // keeps the log, which this process holds open, from blocking the query.
  HANDLE named_file = windows_create_file(place->wide_image, 0, SHARE_ALL, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION named;
  const bool known = identity_of(named_file, &named);
  if (named_file != INVALID_HANDLE_VALUE) CloseHandle(named_file);
  if (!known || opened.dwVolumeSerialNumber != named.dwVolumeSerialNumber) return STATUS_OK;
  // Some network shares give every file the index 0: that says nothing of the file.
  if (!has_index(opened) || !has_index(named)) return same_full_path(log_path, place->image_path);
  const bool same =
      opened.nFileIndexHigh == named.nFileIndexHigh && opened.nFileIndexLow == named.nFileIndexLow;
  return same ? STATUS_SAME_FILE : STATUS_OK;
}

status_code open_image_place(const char* image_path, image_place** place_out) {
  *place_out = nullptr;
  if (!make_aside_watch()) return STATUS_OUT_OF_MEMORY;
  // The place and the room for the name written aside in one block.
  char* block = alloc_string(sizeof(image_place) + std::strlen(image_path) + UNIQUE_SUFFIX_LENGTH,
                             allocation::IMAGE_PLACE);
  if (block == nullptr) return STATUS_OUT_OF_MEMORY;
  auto* place = new (block) image_place{};
  place->image_path = image_path;
  place->aside.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  place->aside_name = block + sizeof(image_place);
  const made got = wide_path(image_path, &place->wide_image, &place->wide_length);
  if (got == made::PATH)
    place->wide_aside =
        alloc_wide(place->wide_length + UNIQUE_SUFFIX_LENGTH, allocation::WIDE_PATH);
  if (got != made::PATH || place->wide_aside == nullptr) {
    close_image_place(place);
    return got == made::NOT_A_NAME ? STATUS_OUTPUT_OPEN_FAILED : STATUS_OUT_OF_MEMORY;
  }
  std::memcpy(place->wide_aside, place->wide_image, place->wide_length * sizeof(wchar_t));
  *place_out = place;
  return STATUS_OK;
}

status_code judge_image(image_place* place, const platform_file*) {
  // A link is opened itself, not what it points to. Opening an existing file does not empty it.
  HANDLE file = windows_create_file(place->wide_image, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (file != INVALID_HANDLE_VALUE) {
    // A read-only file is not to be replaced, whatever rights the user has beyond it.
    BY_HANDLE_FILE_INFORMATION info;
    const bool read_only =
        identity_of(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    CloseHandle(file);
    return read_only ? STATUS_OUTPUT_OPEN_FAILED : STATUS_OK;
  }
  // An image that another program holds open may be free again by the end; if not, the rename
  // fails then, and the older image stays.
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_SHARING_VIOLATION
             ? STATUS_OK
             : STATUS_OUTPUT_OPEN_FAILED;
}

void close_image_place(image_place* place) {
  if (place == nullptr) return;
  stop_watching();
  if (place->aside_open) CloseHandle(handle_of(&place->aside));
  std::free(place->wide_image);
  std::free(place->wide_aside);
  place->~image_place();
  std::free(place);
}

platform_file* create_aside(image_place* place) {
  watch_console_events();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Never 0 (see make_aside_name).
  uint32_t seed = (GetTickCount() ^ (GetCurrentProcessId() << 16) ^ now.LowPart) | 1;
  const size_t image_length = std::strlen(place->image_path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The suffix, made for the image path, ends the system's path of the image too.
    make_aside_name(place->image_path, &seed, place->aside_name);
    for (size_t i = 0; i < UNIQUE_SUFFIX_LENGTH; ++i) {
      place->wide_aside[place->wide_length + i] =
          static_cast<wchar_t>(place->aside_name[image_length + i]);
    }
    HANDLE created = create_watched(place->wide_aside);
    const DWORD error = GetLastError();
    if (created != INVALID_HANDLE_VALUE) {
      place->aside.handle = reinterpret_cast<intptr_t>(created);
      place->aside_open = true;
      place->aside_named = true;
      return &place->aside;
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  return nullptr;
}

ptrdiff_t read_some(platform_file* file, void* buffer, size_t size) {
  DWORD got = 0;
  if (!ReadFile(handle_of(file), buffer, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return static_cast<ptrdiff_t>(got);
}

bool write_all(platform_file* file, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (!windows_write_file(handle_of(file), p, static_cast<DWORD>(size), &put) || put == 0) {
      return false;
    }
    p += put;
    size -= put;
  }
  return true;
}

bool flush_file(platform_file* file) {
  // NTFS and FAT may record the rename before the file's data, so the data goes to the disk
  // first.
  return windows_flush_file(handle_of(file)) != 0;
}

bool close_file(platform_file* file) {
  return CloseHandle(handle_of(file)) != 0;
}

bool put_in_place(image_place* place, conversion_findings*) {
  place->aside_open = false;
  if (!close_file(&place->aside)) return false;
  const wchar_t* from = place->wide_aside;
  const wchar_t* to = place->wide_image;
  size_t waits_done = 0;
  for (;;) {
    // A file that another program holds open without sharing its deletion must stay: ask for
    // the right to delete it first, which is refused then, rather than leave it to the rename
    // alone (not every system that runs Windows programs refuses the rename too).
    HANDLE target = windows_create_file(to, DELETE, SHARE_ALL, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    DWORD error = target == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
    if (error != ERROR_SHARING_VIOLATION) {
      // Write-through: the rename is on the disk when the call returns.
      const bool moved =
          move_watched(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, &error);
      if (moved) {
        place->aside_named = false;
        return true;
      }
    }
    if (!wait_to_try_again(error, &waits_done)) return false;
  }
}

void remove_aside(image_place* place, conversion_findings* findings) {
  if (place->aside_open) {
    CloseHandle(handle_of(&place->aside));
    place->aside_open = false;
  }
  if (!place->aside_named) return;
  // A program that looks at every new file (a virus scanner) may hold this one for a moment,
  // as it may hold the image: the removal is tried again as the rename is.
  size_t waits_done = 0;
  bool removed = false;
  for (;;) {
    removed = windows_delete_file(place->wide_aside) != 0;
    if (removed) break;
    const DWORD error = GetLastError();
    // Deleted by someone else first: gone all the same, nothing is left to name.
    removed = error == ERROR_FILE_NOT_FOUND;
    if (removed || !wait_to_try_again(error, &waits_done)) break;
  }
  forget_watched();
  place->aside_named = false;
  // Held for good: the user is told its name, in the image's folder, to delete it later.
  if (!removed) {
    const char* const separator = std::strrchr(place->aside_name, '\\');
    const char* const name = separator != nullptr ? separator + 1 : place->aside_name;
    const size_t length = std::min(std::strlen(name), sizeof findings->aside_left - 1);
    std::memcpy(findings->aside_left, name, length);
    findings->aside_left[length] = '\0';
  }
}
