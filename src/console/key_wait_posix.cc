#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <iterator>

#include "console/key_wait.h"

namespace {

// The terminal's settings from before the wait, for the signal handler that puts them back when
// the process is ended during the wait.
struct termios saved_settings;

constexpr int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr size_t SIGNAL_COUNT = std::size(ENDING_SIGNALS);

void restore_and_end(int signal_number) {
  tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void wait_for_key() {
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_settings) != 0) return;

  struct sigaction ending = {};
  ending.sa_handler = restore_and_end;
  sigemptyset(&ending.sa_mask);
  struct sigaction previous[SIGNAL_COUNT];
  for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
    sigaction(ENDING_SIGNALS[i], &ending, &previous[i]);
  }

  // One key, as typed: no line editing, no echo, and Ctrl-C is a key like any other.
  struct termios raw = saved_settings;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
  }
  // Flushing drops the rest of a key that sends several bytes (an arrow key sends three), which
  // would otherwise land in the shell after the program.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_settings);

  for (size_t i = 0; i < SIGNAL_COUNT; ++i) {
    sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
  }
}
