#include "convert/files/aside_watch_win32.h"

#include <new>

#include "common/string_alloc.h"
#include "convert/files/windows_files.h"

namespace {

// The file written aside, for the console handler: its path, and whether it is there to be
// removed, both changed under `lock` only.
struct aside_watch {
  CRITICAL_SECTION lock;
  bool armed;
  const wchar_t* path;  // the file aside's path, while armed
  bool handler_added;   // whether remove_aside_on_event is the console's handler now
};
// Made with the first place, with its lock, and never freed: the console handler may run while
// the process ends.
aside_watch* watch = nullptr;

// Runs on its own thread when the user presses Ctrl+C or Ctrl+Break or closes the console
// window: removes the file aside, then lets the system end the process as it would have.
BOOL WINAPI remove_aside_on_event(DWORD) {
  EnterCriticalSection(&watch->lock);
  if (watch->armed) windows_delete_file(watch->path);
  watch->armed = false;
  LeaveCriticalSection(&watch->lock);
  return FALSE;
}

}  // namespace

bool make_aside_watch() {
  if (watch != nullptr) return true;
  char* block = alloc_string(sizeof(aside_watch), allocation::IMAGE_PLACE);
  if (block == nullptr) return false;
  watch = new (block) aside_watch{};
  InitializeCriticalSection(&watch->lock);
  return true;
}

void watch_console_events() {
  if (!watch->handler_added) {
    watch->handler_added = windows_console_handler(remove_aside_on_event, TRUE) != 0;
  }
}

void stop_watching() {
  if (watch == nullptr) return;
  forget_watched();
  if (watch->handler_added) {
    windows_console_handler(remove_aside_on_event, FALSE);
    watch->handler_added = false;
  }
}

HANDLE create_watched(const wchar_t* path) {
  EnterCriticalSection(&watch->lock);
  HANDLE created = windows_create_file(path, GENERIC_WRITE, FILE_SHARE_DELETE, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL);
  const DWORD error = GetLastError();
  if (created != INVALID_HANDLE_VALUE) {
    watch->path = path;
    watch->armed = true;
  }
  LeaveCriticalSection(&watch->lock);
  SetLastError(error);
  return created;
}

bool move_watched(const wchar_t* from, const wchar_t* to, DWORD flags, DWORD* error) {
  EnterCriticalSection(&watch->lock);
  const bool moved = windows_move_file(from, to, flags) != 0;
  *error = GetLastError();
  if (moved) watch->armed = false;
  LeaveCriticalSection(&watch->lock);
  return moved;
}

void forget_watched() {
  if (watch == nullptr) return;
  EnterCriticalSection(&watch->lock);
  watch->armed = false;
  LeaveCriticalSection(&watch->lock);
}
