#include "convert/files/retry_win32.h"

#include <iterator>

#include "convert/files/windows_files.h"

namespace {

// A rename or a removal that another program keeps from happening for a moment (a virus
// scanner, the indexer, Explorer's preview, a second run) is tried again after each of these
// waits in turn: short at first, so that a program that lets go at once costs nothing, and
// about a second in all.
constexpr DWORD RETRY_WAITS_MS[] = {0, 1, 10, 20, 40, 80, 160, 320, 400};

}  // namespace

bool wait_to_try_again(DWORD error, size_t* waits_done) {
  if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return false;
  if (*waits_done == std::size(RETRY_WAITS_MS)) return false;
  windows_sleep(RETRY_WAITS_MS[(*waits_done)++]);
  return true;
}
