// A fake of the system calls of the Linux file layer (convert/files/linux_files.h), linked into
// the sweep in place of the real ones: each call is noted by its name and goes through to the
// system, unless the test fails it, the n-th call of its name with an error of its choice, or
// the scene that the test sets refuses it as some file systems and folders do.
#ifndef HALVEK_TESTS_SUPPORT_FAKE_LINUX_FILES_H_
#define HALVEK_TESTS_SUPPORT_FAKE_LINUX_FILES_H_

#include <sys/types.h>

#include <string>
#include <vector>

struct linux_fake_state {
  // The call to fail: the `number`-th call (counting from 1) named `name`, with `error`; none
  // while `name` is empty.
  std::string name;
  int number;
  int error;
  // The scene.
  uid_t user;         // what geteuid gives, unless 0
  bool no_tmpfile;    // O_TMPFILE refused (EOPNOTSUPP)
  bool no_fallocate;  // fallocate refused (EOPNOTSUPP)
  bool unlisted;      // a folder opened for reading is refused (EACCES), as one mode 733 is
  // What the layer did: the name of each call in turn, and whether the one to fail came.
  std::vector<std::string> calls;
  bool failed;
};

// The faults, the scene and the record; reset_linux_fake() clears them all.
extern linux_fake_state linux_fake;
void reset_linux_fake();

#endif  // HALVEK_TESTS_SUPPORT_FAKE_LINUX_FILES_H_
