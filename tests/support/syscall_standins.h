// Stand-ins for the C library's calls, which a test program links in place of the library's:
// fsync, fdatasync, syncfs, renameat, fchmod, fchown and fcntl's lock note each call and fail
// on demand; fstatat and write let a test act between two steps of a run or fail a write to the
// image; geteuid lets root stand for another user; sigaction notes a handler put in place of
// SIG_IGN; fsetxattr notes the mode a file had when its rights began to be given; lseek counts
// seeks and refuses them on demand; openat refuses O_TMPFILE, unlinkat a removal and fallocate
// its room on demand; clock_gettime, clock_nanosleep and nanosleep let a long wait pass in a
// moment. Otherwise each does what the system call does.
#ifndef HALVEK_TESTS_SUPPORT_SYSCALL_STANDINS_H_
#define HALVEK_TESTS_SUPPORT_SYSCALL_STANDINS_H_

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <map>
#include <string>

// The calls seen, one line each, and the calls to fail ("fsync folder") with their errors.
extern std::string calls;
extern std::map<std::string, int> failing;
// The error of every fchmod and fchown, unless 0, and how many of them came.
extern int rights_error;
extern int rights_calls;
// The mode that the file had when fchmod came to it last, and whether it had an access ACL then.
extern mode_t mode_before_chmod;
extern bool acl_before_chmod;
// The mode that the file had when the first of fchown, fchmod and fsetxattr came to it, unless
// 0 already: the mode it was made with.
extern mode_t mode_at_first_rights_call;

// The calls on extended attributes to fail ("fgetxattr", "fsetxattr", "fremovexattr"), with
// their errors; "fgetxattr read" fails only the reads into a buffer, not the asks for a length,
// and "fgetxattr read once" the next such read alone, as an ACL that grew in between.
extern std::map<std::string, int> xattr_errors;

// The user that geteuid gives, unless 0: a user that owns neither the image nor its folder,
// who in a folder with the sticky bit may write the image but not replace it.
extern uid_t pretend_user;

// Called before each write to the image itself (as a copy in place makes them) with its number,
// counting from 1, unless null; the write fails with ENOSPC when it returns false.
extern bool (*at_image_write)(int number);
extern int image_writes;

// Called at the next look at the image's own name (without following a link), unless null: what
// another user may do between two steps of a run.
extern void (*at_image_lookup)();

// Called right after the next rename that puts a file aside in place of the image, unless null:
// what another user may do then.
extern void (*after_image_rename)();

// Called at the next openat of the image's own name, before it opens, unless null: what another
// run may do between a look at the image and its opening.
extern void (*at_image_open)();

// Called at the next removal of a file aside, once it is removed, unless null: what another run
// or a signal may do right after it.
extern void (*after_aside_removal)(int folder, const char* name);

// The signals that were given a handler while they were ignored.
extern sigset_t caught_while_ignored;

// Seeks, counted; refused as on a pipe (ESPIPE) while `refuse_seeks`.
extern bool refuse_seeks;
extern int seeks;

// The tries of the lock on the image that found it held by another, counted where a parent
// sees the count of a run that it forked.
extern int* const refused_locks;

// Called at the next fcntl F_SETFL, unless null: opening the log sets its flags so, and another
// user may act right after the log is opened.
extern void (*at_flags_set)();
// Called at the next fcntl that takes or tries a lock (F_SETLK, F_SETLKW and their OFD forms),
// unless null: what another user may do while a copy in place waits for the older image.
extern void (*at_lock_try)();

// While true, an openat with O_TMPFILE fails with EOPNOTSUPP, as on a file system without
// nameless files.
extern bool refuse_tmpfile;
// Unless 0, every unlinkat of a file aside ("sf_image.bin.*") fails with this error and removes
// nothing; ENOENT removes it first, as someone else who removed it just before would.
extern int aside_removal_error;

// Unless 0, no read of the log ("dump.log") gives more than this many bytes, as a share that
// answers in short pieces.
extern size_t log_read_limit;

// Unless 0, every fallocate fails with this error and reserves nothing, as on a file system
// that has no fallocate (EOPNOTSUPP: ext2, FUSE, older NFS).
extern int fallocate_error;

// While true, every sleep (nanosleep, clock_nanosleep) returns at once and moves the clocks
// that clock_gettime gives (monotonic, boot time and real time) on by as long, so that a run
// waits 30 seconds in a moment; `fake_clock_moved_ns` is how far they moved in all.
extern bool fake_clock;
extern int64_t fake_clock_moved_ns;

#endif  // HALVEK_TESTS_SUPPORT_SYSCALL_STANDINS_H_
