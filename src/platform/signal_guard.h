// Which signals end a process by their default action, for the two places of the POSIX program
// that catch them to clean up first: the file written aside (file_platform_linux.cc) and the
// terminal of the key wait (console_posix.cc).
#ifndef HALVEK_PLATFORM_ENDING_SIGNALS_POSIX_H_
#define HALVEK_PLATFORM_ENDING_SIGNALS_POSIX_H_

#include <signal.h>

#include <algorithm>
#include <iterator>

// The signals whose default action does not end the process: they stop it, continue it or are
// ignored; SIGKILL and SIGSTOP cannot be caught. Every other signal, the real-time ones
// included, ends it.
constexpr int NOT_ENDING_SIGNALS[] = {SIGCHLD, SIGCONT, SIGKILL, SIGSTOP, SIGTSTP,
                                      SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};

inline bool ends_the_process(int signal_number) {
  return std::find(std::begin(NOT_ENDING_SIGNALS), std::end(NOT_ENDING_SIGNALS), signal_number) ==
         std::end(NOT_ENDING_SIGNALS);
}

#endif  // HALVEK_PLATFORM_ENDING_SIGNALS_POSIX_H_
