// The one place of the POSIX program that deals with the signals which end the process: which
// they are, and holding them back across a step that must not be cut in half. The file layer
// (the file written aside) and the key wait (the terminal) build on it.
#ifndef HALVEK_PLATFORM_SIGNAL_GUARD_H_
#define HALVEK_PLATFORM_SIGNAL_GUARD_H_

#include <signal.h>

// Whether `signal_number` ends the process by its default action. Those that stop it, continue
// it or are ignored do not, nor SIGKILL and SIGSTOP, which cannot be caught; every other signal,
// the real-time ones included, does.
bool ends_the_process(int signal_number);

// Holds back every signal that ends the process, keeping the mask from before in `*before`.
// One that comes meanwhile waits, and takes its effect at release_ending_signals.
void hold_ending_signals(sigset_t* before);

// Puts back the mask that hold_ending_signals kept.
void release_ending_signals(const sigset_t* before);

#endif  // HALVEK_PLATFORM_SIGNAL_GUARD_H_
