// A system call whose failure changes nothing for its caller.
#ifndef HALVEK_SYSTEM_IGNORED_POSIX_H_
#define HALVEK_SYSTEM_IGNORED_POSIX_H_

// Drops the result of a call whose failure the caller can do nothing about, on purpose: a cast
// to void does not quiet the compiler's check on calls marked warn_unused_result, as
// _FORTIFY_SOURCE marks ftruncate and fchown.
inline void ignore_failure(int) {}

#endif  // HALVEK_SYSTEM_IGNORED_POSIX_H_
