#include <errno.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "console/console_platform.h"
#include "platform/signal_guard.h"

namespace {

// The terminal's settings from before the wait, for the handlers that put them back when a
// signal ends the process during the wait.
struct termios saved_settings;
// Whether the terminal holds the settings of the wait, which must be undone before the
// program stops or ends.
volatile sig_atomic_t terminal_changed = 0;
// Noted by the handlers of SIGTSTP and SIGCONT, and acted on by the wait outside them.
volatile sig_atomic_t stop_asked = 0;
volatile sig_atomic_t continued = 0;

// Stopping and going on: the terminal is the user's while the program is stopped.
constexpr int JOB_SIGNALS[] = {SIGTSTP, SIGCONT};

// Whether another process group has the terminal in the foreground, so that this program may
// not touch it.
bool in_background() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground != -1 && foreground != getpgrp();
}

bool set_settings(int when, const struct termios& settings) {
  while (tcsetattr(STDIN_FILENO, when, &settings) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Gives the user's settings back, where the program still may.
void give_terminal_back(int when) {
  if (terminal_changed && !in_background() && set_settings(when, saved_settings)) {
    terminal_changed = 0;
  }
}

void restore_and_end(int signal_number) {
  give_terminal_back(TCSANOW);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, with its default action, when this handler returns
}

void note_job_signal(int signal_number) {
  if (signal_number == SIGTSTP) {
    stop_asked = 1;
  } else {
    continued = 1;
  }
}

sigset_t signal_set(int signal_number) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  return set;
}

// Lets a pending `signal_number` through, which the program holds back otherwise.
void let_through(int signal_number) {
  const sigset_t set = signal_set(signal_number);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

// Whether the terminal is the program's to wait on. In the background the program stops, as
// job control stops a program that reads its terminal (SIGTTIN to its process group), until it
// is brought to the foreground. False when it cannot be stopped: SIGTTIN is ignored, or the
// kernel drops the stop because the process group is orphaned. Touches nothing of the terminal.
bool await_foreground() {
  while (in_background()) {
    let_through(SIGCONT);  // a continue from before is not the end of this stop
    continued = 0;
    kill(0, SIGTTIN);  // stopped here until continued, if the stop is not dropped
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, SIGCONT)) return false;
  }
  return true;
}

// Stops the program as SIGTSTP would have stopped it, with the user's settings in place, unless
// the kernel drops the stop.
void stop_as_asked() {
  give_terminal_back(TCSANOW);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  struct sigaction noting;
  sigaction(SIGTSTP, &default_action, &noting);
  raise(SIGTSTP);
  let_through(SIGTSTP);  // the stop happens here, until SIGCONT
  sigaction(SIGTSTP, &noting, nullptr);
}

enum class wait_outcome { KEY, STOPPED, CONTINUED, FAILED };

// Waits until a key can be read and reads it. Job signals come in only while it waits
// (`open_mask`). A terminal left in O_NONBLOCK by an earlier program waits here as well, and
// its flags stay as the shell set them.
wait_outcome read_one_key(const sigset_t& open_mask) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    const int ready = pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &open_mask);
    if (stop_asked) return wait_outcome::STOPPED;
    if (continued) return wait_outcome::CONTINUED;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return wait_outcome::FAILED;
    }
    char key;
    const ssize_t got = read(STDIN_FILENO, &key, 1);
    if (got == 1) return wait_outcome::KEY;
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return wait_outcome::FAILED;  // the terminal hung up
  }
}

// One key, as typed, whenever the program has the terminal in the foreground: stopped and
// continued, it waits again.
void wait_in_the_foreground(const sigset_t& open_mask) {
  for (;;) {
    if (!await_foreground()) return;
    stop_asked = 0;
    continued = 0;
    // The user's settings are taken anew after a stop of the program's own, in which they
    // were given back (and may since have changed).
    if (!terminal_changed) {
      if (tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;
    }
    // No line editing, no echo, and Ctrl-C is a key like any other.
    struct termios raw_settings = saved_settings;
    raw_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    // Ctrl-S and Ctrl-Q are keys too, not output flow control.
    raw_settings.c_iflag &= static_cast<tcflag_t>(~IXON);
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    terminal_changed = 1;
    if (!set_settings(TCSANOW, raw_settings)) {
      give_terminal_back(TCSANOW);
      return;
    }
    switch (read_one_key(open_mask)) {
      case wait_outcome::KEY:
      case wait_outcome::FAILED:
        return;
      case wait_outcome::STOPPED:
        stop_as_asked();
        break;
      case wait_outcome::CONTINUED:
        // After a SIGSTOP, which the program cannot catch: the shell may have set the terminal
        // for itself, and the program may now be in the background.
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output (`halvek dump.log | head -1`) loses console text, never the image;
  // a write beyond the file-size limit fails like any other write instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  return halvek_main(argc, argv);
}

void console_write(const char* text) {
  std::fputs(text, stdout);
}

void console_flush() {
  std::fflush(stdout);
}

void wait_for_key() {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
  // Only on the terminal of the program's own session: a program started apart from it
  // (setsid) shares that terminal with a shell it has no say over, and a key read there would
  // be taken from the shell.
  if (tcgetsid(STDIN_FILENO) != getsid(0)) return;

  // Job signals are held back except while the wait sleeps, so that none falls between a look
  // at the flags and the sleep.
  sigset_t job;
  sigemptyset(&job);
  for (int signal_number : JOB_SIGNALS) sigaddset(&job, signal_number);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &job, &before);
  sigset_t open_mask = before;
  for (int signal_number : JOB_SIGNALS) sigdelset(&open_mask, signal_number);

  // A signal that ends the program gives the terminal back first. Each one is caught, except
  // one that was ignored when the program started (as nohup does for SIGHUP); its handler runs
  // with every other signal held back.
  struct sigaction previous[NSIG];
  struct sigaction ending = {};
  ending.sa_handler = restore_and_end;
  sigfillset(&ending.sa_mask);
  struct sigaction noting = {};
  noting.sa_handler = note_job_signal;
  sigemptyset(&noting.sa_mask);
  bool caught[NSIG] = {};
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    const bool is_job = signal_number == SIGTSTP || signal_number == SIGCONT;
    if (!is_job && !ends_the_process(signal_number)) continue;
    // Signals that the C library keeps for itself refuse a handler.
    if (sigaction(signal_number, is_job ? &noting : &ending, &previous[signal_number]) != 0) {
      continue;
    }
    caught[signal_number] = true;
    if (!is_job && previous[signal_number].sa_handler == SIG_IGN) {
      sigaction(signal_number, &previous[signal_number], nullptr);
    }
  }

  wait_in_the_foreground(open_mask);
  // Flushing drops the rest of a key that sends several bytes (an arrow key sends three),
  // which would otherwise land in the shell after the program.
  give_terminal_back(TCSAFLUSH);

  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (caught[signal_number]) sigaction(signal_number, &previous[signal_number], nullptr);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
}
