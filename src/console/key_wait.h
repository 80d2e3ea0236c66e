// The program's last step: wait for one key press on the console. One source file per system
// implements it (key_wait_posix.cc, key_wait_win32.cc); the build picks the one.
#ifndef HALVEK_CONSOLE_KEY_WAIT_H_
#define HALVEK_CONSOLE_KEY_WAIT_H_

// Reads one key from the console without echo and without waiting for Enter, and discards it.
// Returns at once when there is no console to read a key from.
void wait_for_key();

#endif  // HALVEK_CONSOLE_KEY_WAIT_H_
