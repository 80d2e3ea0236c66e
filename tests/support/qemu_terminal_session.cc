// Preloaded into the program under qemu-user, which returns from the ioctl behind tcgetsid()
// (TIOCGSID) without writing the session into the caller's memory. The kernel gives a terminal's
// session only to a process whose controlling terminal it is, and that session is the process's
// own; the foreground group (TIOCGPGRP), which qemu passes on whole, is given on the same terms.
#include <termios.h>
#include <unistd.h>

extern "C" pid_t tcgetsid(int fd) {
  if (tcgetpgrp(fd) < 0) return -1;  // errno as tcgetpgrp left it: ENOTTY for another's terminal
  return getsid(0);
}
