#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <new>

#include "common/string_alloc.h"
#include "convert/files/aside_name.h"
#include "convert/files/file_layer.h"
#include "convert/files/windows_files.h"
#include "system/wide_text.h"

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

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");

// The longest name that a run puts in the image's folder: "sf_image.bin" and the suffix of the
// file written aside, with room to spare.
constexpr size_t NAME_ROOM = 32;
// A rename or a removal that another program keeps from happening for a moment (a virus
// scanner, the indexer, Explorer's preview, a second run) is tried again after each of these
// waits in turn: short at first, so that a program that lets go at once costs nothing, and
// about a second in all.
constexpr DWORD RETRY_WAITS_MS[] = {0, 1, 10, 20, 40, 80, 160, 320, 400};

// How often a full path is asked for when the one before did not fit.
constexpr int FULL_PATH_TRIES = 4;

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file written aside, for the console handler, which runs on a thread of its own: its path,
// and whether it is there to be removed, both changed under `lock` only.
struct aside_watch {
  CRITICAL_SECTION lock;
  bool armed;
  const wchar_t* wide;  // the place's `wide_aside`, while armed
  bool handler_added;   // whether remove_aside_on_event is the console's handler now
};
// Made with the first place, with its lock, and never freed: the console handler may run while
// the process ends.
aside_watch* watch = nullptr;

// What became of a path made for the system.
enum class made { PATH, NOT_A_NAME, NO_MEMORY };

// Room for `units` UTF-16 units and a terminator, zero-filled, to be released with std::free.
wchar_t* alloc_wide(size_t units) {
  // alloc_string's own terminator is one byte: the room counts the wide one among the units.
  return reinterpret_cast<wchar_t*>(
      alloc_string((units + 1) * sizeof(wchar_t), allocation::WIDE_PATH));
}

char16_t* as_utf16(wchar_t* text) {
  return reinterpret_cast<char16_t*>(text);
}

// A path that the user typed in the "\\?\" or "\\.\" form: the system takes it as it is, with
// its trailing dots and blanks and its "..", and so does this program.
bool is_typed_in_full(const wchar_t* path) {
  return path[0] == L'\\' && path[1] == L'\\' && (path[2] == L'?' || path[2] == L'.') &&
         path[3] == L'\\';
}

// The full path of `given`, as the system makes it, in new memory at `*full`, with its length.
//
// Never asked for its size alone (a call without a buffer): for a drive-relative path on a
// drive that is not the current one ("C:dump.log" while Z: is), Wine then writes past a buffer
// and damages the heap. A buffer of MAX_PATH + 1 characters holds the usual path at the first
// call; a longer one is asked again with the room it needs, a few times at most in case the
// current folder changes between the calls.
made full_path_of(const wchar_t* given, wchar_t** full, size_t* length) {
  DWORD room = MAX_PATH + 1;
  for (int attempt = 0; attempt < FULL_PATH_TRIES; ++attempt) {
    wchar_t* buffer = alloc_wide(room);
    if (buffer == nullptr) return made::NO_MEMORY;
    const DWORD got = GetFullPathNameW(given, room, buffer, nullptr);
    if (got > 0 && got < room) {
      *full = buffer;
      *length = got;
      return made::PATH;
    }
    std::free(buffer);
    if (got == 0) return made::NOT_A_NAME;
    // Too short: `got` is the room needed, with the closing null; one more makes sure that the
    // next buffer is longer.
    room = got + 1;
  }
  return made::NOT_A_NAME;
}

// The extended-length form of the full path `full` of `length` units, in new memory.
wchar_t* extended_form(wchar_t* full, size_t length) {
  wchar_t* extended = alloc_wide(length + EXTENDED_PREFIX_ROOM);
  if (extended != nullptr) extended_length_path(as_utf16(full), length, as_utf16(extended));
  return extended;
}

// The UTF-16 path for the wide file functions, in new memory at `*out`, with its length. Not a
// name for a path that is not UTF-8 (an argument with an unpaired surrogate).
//
// A path typed in full is used as typed. Any other path takes its extended-length form when its
// folder is so long that a name of the run there (the image, the file aside) would pass the
// 260 characters of MAX_PATH, so that the log, the image and the file aside in one folder are
// all named one way; and when the path itself is that long.
made wide_path(const char* path, wchar_t** out, size_t* out_length) {
  const size_t length = std::strlen(path);
  wchar_t* text = alloc_wide(utf16_room(length));
  if (text == nullptr) return made::NO_MEMORY;
  size_t units = 0;
  if (!utf16_from_utf8(path, length, as_utf16(text), &units)) {
    std::free(text);
    return made::NOT_A_NAME;
  }
  *out = text;
  *out_length = units;
  wchar_t* full = nullptr;
  size_t full_length = 0;
  const made got =
      is_typed_in_full(text) ? made::NOT_A_NAME : full_path_of(text, &full, &full_length);
  if (got != made::PATH) {
    if (got == made::NO_MEMORY) std::free(text);
    return got == made::NO_MEMORY ? made::NO_MEMORY : made::PATH;
  }
  size_t folder_length = 0;
  for (size_t i = 0; i < full_length; ++i) {
    if (full[i] == L'\\' || full[i] == L'/') folder_length = i;
  }
  if (folder_length + 1 + NAME_ROOM >= MAX_PATH || full_length >= MAX_PATH) {
    wchar_t* extended = extended_form(full, full_length);
    std::free(text);
    std::free(full);
    if (extended == nullptr) return made::NO_MEMORY;
    *out = extended;
    *out_length = std::wcslen(extended);
    return made::PATH;
  }
  std::free(full);
  return made::PATH;
}

HANDLE handle_of(const platform_file* file) {
  return reinterpret_cast<HANDLE>(file->handle);
}

bool identity_of(HANDLE file, BY_HANDLE_FILE_INFORMATION* info) {
  return file != INVALID_HANDLE_VALUE && windows_file_information(file, info) != 0;
}

// Whether a call that failed with `error` is to be tried again: when another program holds the
// file and `*waits_done` leaves a wait of RETRY_WAITS_MS, which passes first.
bool wait_to_try_again(DWORD error, size_t* waits_done) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
  if (*waits_done == std::size(RETRY_WAITS_MS)) return false;
  windows_sleep(RETRY_WAITS_MS[(*waits_done)++]);
  return true;
}

bool has_index(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.nFileIndexHigh | info.nFileIndexLow) != 0;
}

// The full path of `path` in its extended-length form and in capitals by the rules of no
// language in particular, as a file system compares names, in new memory at `*out`. KERNEL32's
// LCMapStringW rather than USER32's CharUpperBuffW, so that the program needs no DLL beyond
// KERNEL32 and msvcrt.
made comparable_path(const char* path, wchar_t** out) {
  wchar_t* given = nullptr;
  size_t length = 0;
  const size_t bytes = std::strlen(path);
  given = alloc_wide(utf16_room(bytes));
  if (given == nullptr) return made::NO_MEMORY;
  if (!utf16_from_utf8(path, bytes, as_utf16(given), &length)) {
    std::free(given);
    return made::NOT_A_NAME;
  }
  wchar_t* full = given;
  if (!is_typed_in_full(given)) {
    const made got = full_path_of(given, &full, &length);
    std::free(given);
    if (got != made::PATH) return got;
  }
  wchar_t* extended = extended_form(full, length);
  std::free(full);
  if (extended == nullptr) return made::NO_MEMORY;
  length = std::wcslen(extended);
  wchar_t* upper = alloc_wide(length);
  const int units = static_cast<int>(length);
  const bool mapped = upper != nullptr && LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, extended,
                                                       units, upper, units) == units;
  std::free(extended);
  if (!mapped) {
    std::free(upper);
    return upper == nullptr ? made::NO_MEMORY : made::NOT_A_NAME;
  }
  *out = upper;
  return made::PATH;
}

// Whether two paths name one file by their full spelling, regardless of case, as Windows
// compares names: STATUS_SAME_FILE, STATUS_OK or STATUS_OUT_OF_MEMORY.
status_code same_full_path(const char* first, const char* second) {
  wchar_t* texts[2] = {nullptr, nullptr};
  const made got[2] = {comparable_path(first, &texts[0]), comparable_path(second, &texts[1])};
  const bool same =
      got[0] == made::PATH && got[1] == made::PATH && std::wcscmp(texts[0], texts[1]) == 0;
  std::free(texts[0]);
  std::free(texts[1]);
  if (got[0] == made::NO_MEMORY || got[1] == made::NO_MEMORY) return STATUS_OUT_OF_MEMORY;
  return same ? STATUS_SAME_FILE : STATUS_OK;
}

// Runs on its own thread when the user presses Ctrl+C or Ctrl+Break or closes the console
// window: removes the file aside, then lets the system end the process as it would have.
BOOL WINAPI remove_aside_on_event(DWORD) {
  EnterCriticalSection(&watch->lock);
  if (watch->armed) windows_delete_file(watch->wide);
  watch->armed = false;
  LeaveCriticalSection(&watch->lock);
  return FALSE;
}

void disarm() {
  if (watch == nullptr) return;
  EnterCriticalSection(&watch->lock);
  watch->armed = false;
  LeaveCriticalSection(&watch->lock);
}

// Makes the watch, once; false when there is no room for it.
bool make_watch() {
  if (watch != nullptr) return true;
  char* block = alloc_string(sizeof(aside_watch), allocation::IMAGE_PLACE);
  if (block == nullptr) return false;
  watch = new (block) aside_watch{};
  InitializeCriticalSection(&watch->lock);
  return true;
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
  if (!make_watch()) return STATUS_OUT_OF_MEMORY;
  // The place and the room for the name written aside in one block.
  char* block = alloc_string(sizeof(image_place) + std::strlen(image_path) + UNIQUE_SUFFIX_LENGTH,
                             allocation::IMAGE_PLACE);
  if (block == nullptr) return STATUS_OUT_OF_MEMORY;
  auto* place = new (block) image_place{};
  place->image_path = image_path;
  place->aside.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  place->aside_name = block + sizeof(image_place);
  const made got = wide_path(image_path, &place->wide_image, &place->wide_length);
  if (got == made::PATH) place->wide_aside = alloc_wide(place->wide_length + UNIQUE_SUFFIX_LENGTH);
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
  disarm();
  if (watch != nullptr && watch->handler_added) {
    windows_console_handler(remove_aside_on_event, FALSE);
    watch->handler_added = false;
  }
  if (place->aside_open) CloseHandle(handle_of(&place->aside));
  std::free(place->wide_image);
  std::free(place->wide_aside);
  place->~image_place();
  std::free(place);
}

platform_file* create_aside(image_place* place) {
  if (!watch->handler_added) {
    watch->handler_added = windows_console_handler(remove_aside_on_event, TRUE) != 0;
  }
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
    // Shared for deletion, so that the console handler can remove it while it is open.
    EnterCriticalSection(&watch->lock);
    HANDLE created = windows_create_file(place->wide_aside, GENERIC_WRITE, FILE_SHARE_DELETE,
                                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    const DWORD error = GetLastError();
    if (created != INVALID_HANDLE_VALUE) {
      watch->wide = place->wide_aside;
      watch->armed = true;
    }
    LeaveCriticalSection(&watch->lock);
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
      EnterCriticalSection(&watch->lock);
      const bool moved =
          windows_move_file(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      error = GetLastError();
      if (moved) watch->armed = false;
      LeaveCriticalSection(&watch->lock);
      if (moved) {
        place->aside_named = false;
        return true;
      }
    }
    if (!wait_to_try_again(error, &waits_done)) return false;
  }
}

void remove_aside(image_place* place) {
  if (place->aside_open) {
    CloseHandle(handle_of(&place->aside));
    place->aside_open = false;
  }
  if (!place->aside_named) return;
  // A program that looks at every new file (a virus scanner) may hold this one for a moment,
  // as it may hold the image: the removal is tried again as the rename is.
  size_t waits_done = 0;
  while (windows_delete_file(place->wide_aside) == 0 &&
         wait_to_try_again(GetLastError(), &waits_done)) {
  }
  disarm();
  place->aside_named = false;
}
