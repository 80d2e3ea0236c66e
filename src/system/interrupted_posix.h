// System calls that a caught signal may interrupt (EINTR) before they did anything: the program
// calls them again, in one way everywhere.
#ifndef HALVEK_SYSTEM_INTERRUPTED_POSIX_H_
#define HALVEK_SYSTEM_INTERRUPTED_POSIX_H_

#include <errno.h>

// Calls `call` again for as long as it fails with EINTR, and returns its last result.
template <typename Call>
auto retry_interrupted(Call call) -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

#endif  // HALVEK_SYSTEM_INTERRUPTED_POSIX_H_
