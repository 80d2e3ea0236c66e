#include "platform/signal_guard.h"

#include <algorithm>
#include <iterator>

namespace {

// The signals whose default action does not end the process.
constexpr int NOT_ENDING_SIGNALS[] = {SIGCHLD, SIGCONT, SIGKILL, SIGSTOP, SIGTSTP,
                                      SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};

}  // namespace

bool ends_the_process(int signal_number) {
  return std::find(std::begin(NOT_ENDING_SIGNALS), std::end(NOT_ENDING_SIGNALS), signal_number) ==
         std::end(NOT_ENDING_SIGNALS);
}

void hold_ending_signals(sigset_t* before) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (ends_the_process(signal_number)) sigaddset(&ending, signal_number);
  }
  sigprocmask(SIG_BLOCK, &ending, before);
}

void release_ending_signals(const sigset_t* before) {
  sigprocmask(SIG_SETMASK, before, nullptr);
}
