// The one place of the POSIX program that deals with signals: which of them end the process,
// catching them and putting back what they did before, holding them back across a step that
// must not be cut in half, and ending or stopping the process by one. The file layer (the file
// written aside) and the key wait (the terminal) build on it; nothing else touches signals.
#ifndef HALVEK_SYSTEM_SIGNAL_GUARD_H_
#define HALVEK_SYSTEM_SIGNAL_GUARD_H_

#include <signal.h>
#include <sys/types.h>

// Whether `signal_number` ends the process by its default action. Those that stop it, continue
// it or are ignored do not, nor SIGKILL and SIGSTOP, which cannot be caught; every other signal,
// the real-time ones included, does.
bool ends_the_process(int signal_number);

// Holds back every signal that ends the process, keeping the mask from before in `*before`.
// One that comes meanwhile waits, and takes its effect at release_ending_signals.
void hold_ending_signals(sigset_t* before);

// Puts back the mask that hold_ending_signals kept.
void release_ending_signals(const sigset_t* before);

// Ignores, for the whole run, the signals by which a failed write would end the process: a
// closed standard output (SIGPIPE) and a write beyond the file-size limit (SIGXFSZ) then fail
// like any other write.
void ignore_write_signals();

// Catches every ending signal, except one that was ignored when the program started (as nohup
// does for SIGHUP): it removes the file that remove_on_ending_signal names, if any, then ends
// the process by that same signal. Until restore_caught_signals.
void catch_ending_signals_removing();

// Names the file, `name` inside the open folder `folder`, that an ending signal removes; null
// for none. Called with the ending signals held, so that a handler sees the file either made
// and named or gone and unnamed. `name` must stay until it is replaced.
void remove_on_ending_signal(int folder, const char* name);

// Holds back every ending signal, SIGTSTP and SIGCONT, keeping the mask from before in
// `*before`, and catches them (but those ignored since the start, SIGCONT aside) only to note
// them for take_noted_signal: the caller acts on them. They come in while the caller sleeps with
// `*sleep_mask` (pselect), or at let_noted_signals_in. Until restore_caught_signals and
// release_ending_signals(before).
void catch_signals_noting(sigset_t* before, sigset_t* sleep_mask);

// The signal noted since the last call, and 0 when there is none. An ending signal is never
// lost to a job signal that came with it.
int take_noted_signal();

// Lets in, for a moment, the signals that came while catch_signals_noting held them back, and
// returns the one noted (take_noted_signal).
int let_noted_signals_in(const sigset_t* sleep_mask);

// Puts back what each caught signal did before, and forgets the file to remove.
void restore_caught_signals();

// Ends the process by `signal_number`, an ending signal, as its default action does; whatever
// the signal did before, and even where it was held back. Safe in a signal handler.
void end_by_signal(int signal_number);

// Stops the process as `signal_number` (SIGTSTP or SIGTTIN) does by default, sent by kill to
// `whom` (0: the process group, as a terminal sends it), and returns once the process goes on.
// A caught signal stops all the same. True when it stopped and SIGCONT came; false when the
// signal was ignored or the kernel dropped the stop (a process group without a parent in the
// session). Needs SIGCONT held back and caught (catch_signals_noting).
bool stop_by_signal(int signal_number, pid_t whom);

#endif  // HALVEK_SYSTEM_SIGNAL_GUARD_H_
