// The program as built, over the stand-ins of syscall_standins.h, which the environment sets:
// HALVEK_PRETEND_USER, the user that geteuid gives (one who owns neither a sticky folder nor
// the image there copies over the image in place); HALVEK_REFUSE_TMPFILE, O_TMPFILE refused;
// HALVEK_ASIDE_REMOVAL_ERROR, the error number of every removal of a file aside; and
// HALVEK_RENAME_AT_LOCK, a file renamed over sf_image.bin in the current folder when the run
// first tries the lock on the image, as its owner may do. So a whole-program test sees what the
// program prints where the system does what no file system here does on demand.
#include <stdio.h>

#include <cstdlib>
#include <string>

#include "syscall_standins.h"

namespace {

std::string renamed_at_lock;

void rename_at_lock() {
  rename(renamed_at_lock.c_str(), "sf_image.bin");
}

// The number in the environment variable `name`, or 0.
long number_in(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? 0 : std::strtol(text, nullptr, 10);
}

// Sets the stand-ins before the program starts.
const bool SET = [] {
  pretend_user = static_cast<uid_t>(number_in("HALVEK_PRETEND_USER"));
  refuse_tmpfile = number_in("HALVEK_REFUSE_TMPFILE") != 0;
  aside_removal_error = static_cast<int>(number_in("HALVEK_ASIDE_REMOVAL_ERROR"));
  const char* renamed = std::getenv("HALVEK_RENAME_AT_LOCK");
  if (renamed != nullptr) {
    renamed_at_lock = renamed;
    at_lock_try = rename_at_lock;
  }
  return true;
}();

}  // namespace
