// Writing a whole buffer to a POSIX file, however many writes the system takes for it.
#ifndef HALVEK_SYSTEM_WRITE_ALL_POSIX_H_
#define HALVEK_SYSTEM_WRITE_ALL_POSIX_H_

#include <unistd.h>

#include <cstddef>

#include "system/interrupted_posix.h"

// Writes all `size` bytes of `data` to `fd`, again where a write takes only part of them or a
// signal interrupts it; false when any of them could not be written.
inline bool write_all_to(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = retry_interrupted([&] { return write(fd, p, size); });
    if (put <= 0) return false;
    p += put;
    size -= static_cast<size_t>(put);
  }
  return true;
}

#endif  // HALVEK_SYSTEM_WRITE_ALL_POSIX_H_
