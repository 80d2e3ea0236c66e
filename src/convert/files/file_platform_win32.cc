#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>

#include "common/string_alloc.h"
#include "convert/files/aside_name.h"
#include "convert/files/file_platform.h"
#include "convert/files/windows_files.h"
#include "platform/wide_text.h"

// The image path and the file written aside. Windows XP can open no file relative to a folder
// and rename none by its handle, so each step names its file by its full path.
struct image_place {
  const char* image_path;  // the image path, as given
  platform_file aside;     // the file written aside while it is open
  bool aside_open;
  char* aside_name;  // the path of the file written aside once it is made, else empty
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

// The file written aside, for the console handler, which runs on a thread of its own: its full
// name, and whether it is there to be removed, both changed under `lock` only.
struct aside_watch {
  CRITICAL_SECTION lock;
  bool armed;
  std::wstring wide;
  bool handler_added;  // whether remove_aside_on_event is the console's handler now
};
// Made at the first create_aside, with its lock, and never freed: the console handler may run
// while the process ends.
aside_watch* watch = nullptr;

bool starts_with(const std::u16string& text, const char16_t* prefix) {
  return text.compare(0, std::char_traits<char16_t>::length(prefix), prefix) == 0;
}

// A path that the user typed in the "\\?\" or "\\.\" form: the system takes it as it is, with
// its trailing dots and blanks and its "..", and so does this program.
bool is_typed_in_full(const std::u16string& path) {
  return starts_with(path, u"\\\\?\\") || starts_with(path, u"\\\\.\\");
}

// The full path of `given`, as the system makes it; false when it cannot.
//
// Never asked for its size alone (a call without a buffer): for a drive-relative path on a
// drive that is not the current one ("C:dump.log" while Z: is), Wine then writes past a buffer
// and damages the heap. A buffer of MAX_PATH + 1 characters holds the usual path at the first
// call; a longer one is asked again with the room it needs, a few times at most in case the
// current folder changes between the calls.
bool full_path_of(const std::u16string& given, std::u16string* full) {
  const auto* text = reinterpret_cast<const wchar_t*>(given.c_str());
  DWORD room = MAX_PATH + 1;
  for (int attempt = 0; attempt < FULL_PATH_TRIES; ++attempt) {
    full->assign(room, u'\0');
    const DWORD length =
        GetFullPathNameW(text, room, reinterpret_cast<wchar_t*>(&(*full)[0]), nullptr);
    if (length == 0) return false;
    if (length < room) {
      full->resize(length);
      return true;
    }
    // Too short: `length` is the room needed, with the closing null; one more makes sure that
    // the next buffer is longer.
    room = length + 1;
  }
  return false;
}

// The UTF-16 path for the wide file functions. False for a path that is not UTF-8 (an argument
// with an unpaired surrogate), which names no file.
//
// A path typed in full is used as typed. Any other path takes its extended-length form when its
// folder is so long that a name of the run there (the image, the file aside) would pass the
// 260 characters of MAX_PATH, so that the log, the image and the file aside in one folder are
// all named one way; and when the path itself is that long.
bool wide_path(const char* path, std::wstring* out) try {
  std::u16string text;
  if (!utf16_from_utf8(path, std::strlen(path), &text)) return false;
  std::u16string full;
  if (!is_typed_in_full(text) && full_path_of(text, &full)) {
    const size_t separator = full.find_last_of(u"\\/");
    const size_t folder_length = separator == std::u16string::npos ? 0 : separator;
    if (folder_length + 1 + NAME_ROOM >= MAX_PATH || full.size() >= MAX_PATH) {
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
  return windows_create_file(wide.c_str(), access, share, creation, flags);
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

// `text` in capitals by the rules of no language in particular, as a file system compares
// names; false when the system cannot. KERNEL32's LCMapStringW rather than USER32's
// CharUpperBuffW, so that the program needs no DLL beyond KERNEL32 and msvcrt.
bool upper_case(const std::u16string& text, std::u16string* upper) {
  upper->assign(text.size(), u'\0');
  const int length = static_cast<int>(text.size());
  return LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE,
                      reinterpret_cast<const wchar_t*>(text.c_str()), length,
                      reinterpret_cast<wchar_t*>(&(*upper)[0]), length) == length;
}

// Whether two paths name one file by their full spelling, regardless of case, as Windows
// compares names.
bool same_full_path(const char* first, const char* second) try {
  std::u16string texts[2];
  const char* paths[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    std::u16string given;
    if (!utf16_from_utf8(paths[i], std::strlen(paths[i]), &given)) return false;
    if (is_typed_in_full(given)) {
      texts[i] = given;
    } else if (!full_path_of(given, &texts[i])) {
      return false;
    }
    if (!upper_case(extended_length_path(texts[i]), &texts[i])) return false;
  }
  return texts[0] == texts[1];
} catch (const std::bad_alloc&) {
  return false;
}

// Runs on its own thread when the user presses Ctrl+C or Ctrl+Break or closes the console
// window: removes the file aside, then lets the system end the process as it would have.
BOOL WINAPI remove_aside_on_event(DWORD) {
  EnterCriticalSection(&watch->lock);
  if (watch->armed) windows_delete_file(watch->wide.c_str());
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

}  // namespace

bool open_log(const char* path, const image_place*, platform_file* log) {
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

bool image_is_log(const image_place* place, const char* log_path, const platform_file* log) {
  BY_HANDLE_FILE_INFORMATION opened;
  if (!identity_of(handle_of(log), &opened)) return false;
  // Opening with no access rights asks only for the file's identity, and sharing everything
  // keeps the log, which this process holds open, from blocking the query.
  HANDLE named_file =
      open_wide(place->image_path, 0, SHARE_ALL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION named;
  const bool known = identity_of(named_file, &named);
  if (named_file != INVALID_HANDLE_VALUE) CloseHandle(named_file);
  if (!known || opened.dwVolumeSerialNumber != named.dwVolumeSerialNumber) return false;
  // Some network shares give every file the index 0: that says nothing of the file.
  if (!has_index(opened) || !has_index(named)) return same_full_path(log_path, place->image_path);
  return opened.nFileIndexHigh == named.nFileIndexHigh &&
         opened.nFileIndexLow == named.nFileIndexLow;
}

status_code open_image_place(const char* image_path, image_place** place_out) {
  // The place and the room for the paths written aside in one block.
  char* block = alloc_string(sizeof(image_place) + std::strlen(image_path) + UNIQUE_SUFFIX_LENGTH,
                             allocation::IMAGE_PLACE);
  *place_out = nullptr;
  if (block == nullptr) return STATUS_OUT_OF_MEMORY;
  auto* place = new (block) image_place{};
  place->image_path = image_path;
  place->aside.handle = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  place->aside_name = block + sizeof(image_place);
  *place_out = place;
  return STATUS_OK;
}

status_code judge_image(image_place* place, const platform_file*) {
  // A link is opened itself, not what it points to. Opening an existing file does not empty it.
  HANDLE file = open_wide(place->image_path, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING,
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
  place->~image_place();
  std::free(place);
}

platform_file* create_aside(image_place* place) try {
  if (watch == nullptr) {
    watch = new aside_watch();
    InitializeCriticalSection(&watch->lock);
  }
  if (!watch->handler_added) {
    watch->handler_added = windows_console_handler(remove_aside_on_event, TRUE) != 0;
  }
  char* name = place->aside_name;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  // Never 0 (see make_aside_name).
  uint32_t seed = (GetTickCount() ^ (GetCurrentProcessId() << 16) ^ now.LowPart) | 1;
  for (int attempt = 0; attempt < 100; ++attempt) {
    make_aside_name(place->image_path, &seed, name);
    std::wstring wide;
    if (!wide_path(name, &wide)) break;
    // Shared for deletion, so that the console handler can remove it while it is open.
    EnterCriticalSection(&watch->lock);
    HANDLE created = windows_create_file(wide.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL);
    const DWORD error = GetLastError();
    if (created != INVALID_HANDLE_VALUE) {
      watch->wide.swap(wide);
      watch->armed = true;
    }
    LeaveCriticalSection(&watch->lock);
    if (created != INVALID_HANDLE_VALUE) {
      place->aside.handle = reinterpret_cast<intptr_t>(created);
      place->aside_open = true;
      return &place->aside;
    }
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
  }
  name[0] = '\0';
  return nullptr;
} catch (const std::bad_alloc&) {
  place->aside_name[0] = '\0';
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
  std::wstring from;
  std::wstring to;
  if (!wide_path(place->aside_name, &from) || !wide_path(place->image_path, &to)) return false;
  size_t waits_done = 0;
  for (;;) {
    // A file that another program holds open without sharing its deletion must stay: ask for
    // the right to delete it first, which is refused then, rather than leave it to the rename
    // alone (not every system that runs Windows programs refuses the rename too).
    HANDLE target = windows_create_file(to.c_str(), DELETE, SHARE_ALL, OPEN_EXISTING,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
    DWORD error = target == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    if (target != INVALID_HANDLE_VALUE) CloseHandle(target);
    if (error != ERROR_SHARING_VIOLATION) {
      // Write-through: the rename is on the disk when the call returns.
      EnterCriticalSection(&watch->lock);
      const bool moved = windows_move_file(from.c_str(), to.c_str(),
                                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      error = GetLastError();
      if (moved) watch->armed = false;
      LeaveCriticalSection(&watch->lock);
      if (moved) {
        place->aside_name[0] = '\0';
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
  if (place->aside_name[0] == '\0') return;
  std::wstring wide;
  // A program that looks at every new file (a virus scanner) may hold this one for a moment,
  // as it may hold the image: the removal is tried again as the rename is.
  size_t waits_done = 0;
  if (wide_path(place->aside_name, &wide)) {
    while (windows_delete_file(wide.c_str()) == 0 &&
           wait_to_try_again(GetLastError(), &waits_done)) {
    }
  }
  disarm();
  place->aside_name[0] = '\0';
}
