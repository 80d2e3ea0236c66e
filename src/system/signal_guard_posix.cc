#include "system/signal_guard.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>

namespace {

// The signals whose default action does not end the process.
constexpr int NOT_ENDING_SIGNALS[] = {SIGCHLD, SIGCONT, SIGKILL, SIGSTOP, SIGTSTP,
                                      SIGTTIN, SIGTTOU, SIGURG,  SIGWINCH};

// A handler knows nothing but what it finds in globals, so these are the guard's: what each
// caught signal did before (to put it back), which signals are caught, the file that an ending
// signal removes (set and cleared with the ending signals held), and the signal noted for a
// caller that acts on it outside the handler.
struct sigaction previous_actions[NSIG];
sigset_t caught;
int remove_folder = -1;
const char* remove_name = nullptr;
volatile sig_atomic_t noted_signal = 0;

// Ends the program where a call that cannot fail with the arguments it is given has failed all
// the same: the guard could not keep its promises after that. Safe in a signal handler.
void must(int result) {
  if (result != 0) std::abort();
}

sigset_t only(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  return set;
}

void remove_file_and_end(int signal_number) {
  if (remove_name != nullptr) unlinkat(remove_folder, remove_name, 0);
  end_by_signal(signal_number);
}

void note_signal(int signal_number) {
  if (noted_signal == 0 || ends_the_process(signal_number)) noted_signal = signal_number;
}

// Puts `handler` in place for `signal_number`, keeping what was there the first time. A signal
// that was ignored stays ignored unless `even_if_ignored`: what was there is read before, so
// that no handler takes its place even for a moment, in which the signal would be caught.
void catch_signal(int signal_number, void (*handler)(int), bool even_if_ignored) {
  const bool first = sigismember(&caught, signal_number) == 0;
  if (first) {
    // Signals that the C library keeps for itself refuse a handler.
    if (sigaction(signal_number, nullptr, &previous_actions[signal_number]) != 0) return;
    if (!even_if_ignored && previous_actions[signal_number].sa_handler == SIG_IGN) return;
  }
  struct sigaction action = {};
  action.sa_handler = handler;
  // Its handler runs with every other signal held back.
  sigfillset(&action.sa_mask);
  if (sigaction(signal_number, &action, nullptr) == 0) sigaddset(&caught, signal_number);
}

void catch_ending_signals(void (*handler)(int)) {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (ends_the_process(signal_number)) catch_signal(signal_number, handler, false);
  }
}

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
  must(sigprocmask(SIG_BLOCK, &ending, before));
}

void release_ending_signals(const sigset_t* before) {
  must(sigprocmask(SIG_SETMASK, before, nullptr));
}

void ignore_write_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  must(sigaction(SIGPIPE, &ignore, nullptr));
  must(sigaction(SIGXFSZ, &ignore, nullptr));
}

void catch_ending_signals_removing() {
  catch_ending_signals(remove_file_and_end);
}

void remove_on_ending_signal(int folder, const char* name) {
  remove_folder = folder;
  remove_name = name;
}

void catch_signals_noting(sigset_t* before, sigset_t* sleep_mask) {
  hold_ending_signals(before);
  sigset_t job = only(SIGTSTP);
  sigaddset(&job, SIGCONT);
  must(sigprocmask(SIG_BLOCK, &job, nullptr));
  *sleep_mask = *before;
  sigdelset(sleep_mask, SIGTSTP);
  sigdelset(sleep_mask, SIGCONT);
  noted_signal = 0;
  catch_ending_signals(note_signal);
  catch_signal(SIGTSTP, note_signal, false);
  // Ignoring SIGCONT changes nothing, as it continues the process all the same; only a handler
  // tells the wait of it.
  catch_signal(SIGCONT, note_signal, true);
}

int take_noted_signal() {
  const int signal_number = noted_signal;
  noted_signal = 0;
  return signal_number;
}

int let_noted_signals_in(const sigset_t* sleep_mask) {
  sigset_t held;
  must(sigprocmask(SIG_SETMASK, sleep_mask, &held));
  must(sigprocmask(SIG_SETMASK, &held, nullptr));
  return take_noted_signal();
}

void restore_caught_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&caught, signal_number) == 1) {
      must(sigaction(signal_number, &previous_actions[signal_number], nullptr));
    }
  }
  sigemptyset(&caught);
  remove_on_ending_signal(-1, nullptr);
}

void end_by_signal(int signal_number) {
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  must(sigaction(signal_number, &default_action, nullptr));
  raise(signal_number);
  const sigset_t set = only(signal_number);
  must(sigprocmask(SIG_UNBLOCK, &set, nullptr));  // delivered here, with its default action
}

bool stop_by_signal(int signal_number, pid_t whom) {
  const sigset_t cont = only(SIGCONT);
  const struct timespec no_time = {};
  sigtimedwait(&cont, nullptr, &no_time);  // a continue from before is not the end of this stop
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction kept;
  const bool is_caught = sigismember(&caught, signal_number) == 1;
  if (is_caught) must(sigaction(signal_number, &default_action, &kept));
  kill(whom, signal_number);
  // Where the signal is held back, the stop happens here, until SIGCONT.
  const sigset_t set = only(signal_number);
  sigset_t mask;
  must(sigprocmask(SIG_UNBLOCK, &set, &mask));
  must(sigprocmask(SIG_SETMASK, &mask, nullptr));
  if (is_caught) must(sigaction(signal_number, &kept, nullptr));
  return sigtimedwait(&cont, nullptr, &no_time) == SIGCONT;
}
