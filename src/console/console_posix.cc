#include <errno.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "system/interrupted_posix.h"
#include "system/signal_guard.h"
#include "system/terminal_text.h"

namespace {

// The terminal as the user had it before the wait, and whether the settings of the wait are in
// place, which must be undone before the program stops or ends.
struct terminal_state {
  struct termios saved;
  bool changed;
};

// Whether another process group has the terminal in the foreground, so that this program may
// not touch it.
bool in_background() {
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground != -1 && foreground != getpgrp();
}

bool set_settings(int when, const struct termios& settings) {
  return retry_interrupted([&] { return tcsetattr(STDIN_FILENO, when, &settings); }) == 0;
}

// Gives the user's settings back, where the program still may.
void give_terminal_back(int when, terminal_state* terminal) {
  if (terminal->changed && !in_background() && set_settings(when, terminal->saved)) {
    terminal->changed = false;
  }
}

// What the wait does on a signal that it noted: one that ends the program gives the terminal
// back and ends the program by it; SIGTSTP gives it back and stops the program, unless the
// kernel drops the stop. SIGCONT asks for nothing but a new look at the terminal.
void act_on(int signal_number, terminal_state* terminal) {
  if (signal_number == 0 || signal_number == SIGCONT) return;
  give_terminal_back(TCSANOW, terminal);
  if (ends_the_process(signal_number)) {
    end_by_signal(signal_number);
  } else {
    stop_by_signal(signal_number, getpid());
  }
}

enum class wait_outcome { KEY, SIGNAL, FAILED };

// Waits until a key can be read and reads it. The caught signals come in only while it sleeps
// (`sleep_mask`), so that none falls between a look at the noted signal and the sleep; the one
// that ended the sleep is put in `*signal_number`. A terminal left in O_NONBLOCK by an earlier
// program waits here as well, and its flags stay as the shell set them.
wait_outcome read_one_key(const sigset_t& sleep_mask, int* signal_number) {
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(STDIN_FILENO, &readable);
    const int ready = pselect(STDIN_FILENO + 1, &readable, nullptr, nullptr, nullptr, &sleep_mask);
    *signal_number = take_noted_signal();
    if (*signal_number != 0) return wait_outcome::SIGNAL;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return wait_outcome::FAILED;
    }
    char key;
    const ssize_t got = retry_interrupted([&] { return read(STDIN_FILENO, &key, 1); });
    if (got == 1) return wait_outcome::KEY;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    return wait_outcome::FAILED;  // the terminal hung up
  }
}

// One key, as typed, whenever the program has the terminal in the foreground. In the
// background it stops, as job control stops a program that reads its terminal (SIGTTIN to its
// process group), until it is brought to the foreground; where that stop cannot be (SIGTTIN
// ignored, or dropped by the kernel for an orphaned process group) it does not wait. Stopped
// and continued, it waits again.
void wait_in_the_foreground(const sigset_t& sleep_mask, terminal_state* terminal) {
  for (;;) {
    // A signal that came while the program was stopped (a shell's kill sends SIGTERM before
    // its SIGCONT) is acted on before anything else.
    act_on(let_noted_signals_in(&sleep_mask), terminal);
    if (in_background()) {
      if (!stop_by_signal(SIGTTIN, 0)) return;
      continue;
    }
    // The user's settings are taken anew after a stop of the program's own, in which they
    // were given back (and may since have changed).
    if (!terminal->changed && tcgetattr(STDIN_FILENO, &terminal->saved) != 0) return;
    // No line editing, no echo, and Ctrl-C is a key like any other.
    struct termios raw_settings = terminal->saved;
    raw_settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    // Ctrl-S and Ctrl-Q are keys too, not output flow control.
    raw_settings.c_iflag &= static_cast<tcflag_t>(~IXON);
    raw_settings.c_cc[VMIN] = 1;
    raw_settings.c_cc[VTIME] = 0;
    terminal->changed = true;
    if (!set_settings(TCSANOW, raw_settings)) {
      give_terminal_back(TCSANOW, terminal);
      return;
    }
    int signal_number = 0;
    if (read_one_key(sleep_mask, &signal_number) != wait_outcome::SIGNAL) return;
    // After SIGCONT (of a SIGSTOP, which no handler sees) the shell may have set the terminal
    // for itself, and the program may now be in the background: the loop looks again.
    act_on(signal_number, terminal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output (`halvek dump.log | head -1`) loses console text, never the image;
  // a write beyond the file-size limit fails like any other write instead of ending the process.
  ignore_write_signals();
  return halvek_main(argc, argv);
}

void console_write(const char* text) {
  std::fputs(text, stdout);
}

void console_write_path(const char* path) {
  if (!isatty(STDOUT_FILENO)) {
    console_write(path);
    return;
  }
  size_t left = std::strlen(path);
  for (const char* p = path; left > 0;) {
    bool hidden = false;
    const size_t piece = next_path_piece(p, left, &hidden);
    if (hidden) {
      std::putchar('?');
    } else {
      std::fwrite(p, 1, piece, stdout);
    }
    p += piece;
    left -= piece;
  }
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

  // The signals that the wait acts on are held back except while it sleeps.
  sigset_t before;
  sigset_t sleep_mask;
  catch_signals_noting(&before, &sleep_mask);

  terminal_state terminal = {};
  wait_in_the_foreground(sleep_mask, &terminal);
  // Flushing drops the rest of a key that sends several bytes (an arrow key sends three),
  // which would otherwise land in the shell after the program.
  give_terminal_back(TCSAFLUSH, &terminal);

  restore_caught_signals();
  release_ending_signals(&before);
}
