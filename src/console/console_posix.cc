#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>

#include "console/console_platform.h"

namespace {

// The terminal's settings from before the wait, and the ones for the wait, for the signal
// handlers that put them back when the process is ended or stopped during the wait.
struct termios saved_settings;
struct termios raw_settings;

// The signals whose default action ends the process and that can be caught. SIGPIPE and
// SIGXFSZ are ignored for the whole run.
constexpr int ENDING_SIGNALS[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,  SIGUSR1,
    SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGSYS,  SIGVTALRM, SIGPROF,
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// Stopping and going on: the terminal is the user's while the program is stopped.
constexpr int JOB_SIGNALS[] = {SIGTSTP, SIGCONT};
constexpr size_t ENDING_COUNT = std::size(ENDING_SIGNALS);
constexpr size_t JOB_COUNT = std::size(JOB_SIGNALS);

void restore_and_end(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, with its default action, when this handler returns
}

void on_job_signal(int signal_number) {
  const int saved_errno = errno;
  if (signal_number == SIGCONT) {
    tcsetattr(STDIN_FILENO, TCSANOW, &raw_settings);
  } else {
    // Stop as SIGTSTP would have stopped the program, with the user's settings in place.
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the stop happens here, until SIGCONT
    signal(SIGTSTP, on_job_signal);
  }
  errno = saved_errno;
}

// Installs `handler` for each of `signals`, keeping what was there in `previous`. A signal that
// was ignored when the program started (as nohup does for SIGHUP) stays ignored.
template <size_t N>
void catch_signals(const int (&signals)[N], void (*handler)(int), struct sigaction* previous) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < N; ++i) {
    sigaction(signals[i], &action, &previous[i]);
    if (previous[i].sa_handler == SIG_IGN) sigaction(signals[i], &previous[i], nullptr);
  }
}

template <size_t N>
void restore_signals(const int (&signals)[N], const struct sigaction* previous) {
  for (size_t i = 0; i < N; ++i) sigaction(signals[i], &previous[i], nullptr);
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
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) ||
      tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
    return;
  }
  // One key, as typed: no line editing, no echo, and Ctrl-C is a key like any other.
  raw_settings = saved_settings;
  raw_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  raw_settings.c_cc[VMIN] = 1;
  raw_settings.c_cc[VTIME] = 0;

  struct sigaction previous_ending[ENDING_COUNT];
  struct sigaction previous_job[JOB_COUNT];
  catch_signals(ENDING_SIGNALS, restore_and_end, previous_ending);
  catch_signals(JOB_SIGNALS, on_job_signal, previous_job);
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw_settings) == 0) {
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
  }
  // A stop or a continue now would set the settings of the wait again: hold them until the
  // user's settings and handlers are back.
  sigset_t job;
  sigset_t before;
  sigemptyset(&job);
  for (int signal_number : JOB_SIGNALS) sigaddset(&job, signal_number);
  sigprocmask(SIG_BLOCK, &job, &before);
  // Flushing drops the rest of a key that sends several bytes (an arrow key sends three), which
  // would otherwise land in the shell after the program.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);
  restore_signals(JOB_SIGNALS, previous_job);
  restore_signals(ENDING_SIGNALS, previous_ending);
  sigprocmask(SIG_SETMASK, &before, nullptr);
}
