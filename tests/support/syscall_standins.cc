// The C library's own checked forms of openat would stand in the way of a stand-in for it, where
// a build asks for them (_FORTIFY_SOURCE): this file takes the plain declarations.
#undef _FORTIFY_SOURCE

#include "syscall_standins.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstring>
#include <map>
#include <string>

std::string calls;
std::map<std::string, int> failing;
int rights_error = 0;
int rights_calls = 0;
mode_t mode_before_chmod = 0;
bool acl_before_chmod = false;
mode_t mode_at_first_rights_call = 0;
std::map<std::string, int> xattr_errors;
uid_t pretend_user = 0;
bool (*at_image_write)(int number) = nullptr;
int image_writes = 0;
void (*at_image_lookup)() = nullptr;
void (*after_aside_removal)(int folder, const char* name) = nullptr;
void (*after_image_rename)() = nullptr;
void (*at_image_open)() = nullptr;
sigset_t caught_while_ignored;
bool refuse_seeks = false;
int seeks = 0;
void (*at_flags_set)() = nullptr;
void (*at_lock_try)() = nullptr;
bool refuse_tmpfile = false;
int aside_removal_error = 0;
size_t log_read_limit = 0;
int fallocate_error = 0;
bool fake_clock = false;
int64_t fake_clock_moved_ns = 0;

namespace {

// The system call behind fstatat for this struct stat: newfstatat on a 64-bit system, fstatat64
// (64-bit sizes, as _FILE_OFFSET_BITS=64 gives) on a 32-bit one.
#ifdef SYS_newfstatat
constexpr long FSTATAT_CALL = SYS_newfstatat;
#else
constexpr long FSTATAT_CALL = SYS_fstatat64;
#endif

void note_first_rights_call(int fd) {
  struct stat info;
  if (mode_at_first_rights_call == 0 && fstat(fd, &info) == 0) {
    mode_at_first_rights_call = info.st_mode & 07777;
  }
}

// What `fd` is, in the words of the calls list: "folder", "aside" for a file written aside,
// or the file's name.
std::string what_is(int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) return "folder";
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length < 0) return "?";
  const std::string name = std::string(target, static_cast<size_t>(length));
  const std::string base = name.substr(name.rfind('/') + 1);
  // A file made without a name (O_TMPFILE) shows as "#inode (deleted)".
  const bool nameless = base.rfind('#', 0) == 0 && base.find(" (deleted)") != std::string::npos;
  return base.rfind("sf_image.bin.", 0) == 0 || nameless ? "aside" : base;
}

std::string name_of(const char* path) {
  const std::string name = path;
  return name.rfind("sf_image.bin.", 0) == 0 ? "aside" : name;
}

// The hook that `*hook` holds, which is left null: a hook acts once, at the next such call.
void (*take_hook(void (**hook)()))() {
  void (*call)() = *hook;
  *hook = nullptr;
  return call;
}

// The clocks that the stand-in moves on by every sleep asked for while `fake_clock`.
bool moved_clock(clockid_t clock) {
  return clock == CLOCK_MONOTONIC || clock == CLOCK_MONOTONIC_RAW ||
         clock == CLOCK_MONOTONIC_COARSE || clock == CLOCK_BOOTTIME || clock == CLOCK_REALTIME ||
         clock == CLOCK_REALTIME_COARSE;
}

int64_t nanoseconds(const struct timespec& time) {
  return int64_t{time.tv_sec} * 1000000000 + time.tv_nsec;
}

int real_clock_gettime(clockid_t clock, struct timespec* time) {
  return static_cast<int>(syscall(SYS_clock_gettime, clock, time));
}

// True when `call` is to fail as xattr_errors says, with errno set.
bool xattr_fails(const char* call) {
  const auto found = xattr_errors.find(call);
  if (found == xattr_errors.end()) return false;
  errno = found->second;
  return true;
}

// Notes `call`; true when it is the one to fail, with errno set.
bool note(const std::string& call) {
  calls += call + "\n";
  const auto found = failing.find(call);
  if (found == failing.end()) return false;
  errno = found->second;
  return true;
}

}  // namespace

extern "C" int fsync(int fd) {
  if (note("fsync " + what_is(fd))) return -1;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
  if (note("fdatasync " + what_is(fd))) return -1;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int syncfs(int fd) noexcept {
  if (note("syncfs " + what_is(fd))) return -1;
  return static_cast<int>(syscall(SYS_syncfs, fd));
}

extern "C" int fchmod(int fd, mode_t mode) {
  note_first_rights_call(fd);
  ++rights_calls;
  struct stat info;
  if (fstat(fd, &info) == 0) mode_before_chmod = info.st_mode & 07777;
  acl_before_chmod = syscall(SYS_fgetxattr, fd, "system.posix_acl_access", nullptr, size_t{0}) > 0;
  if (rights_error == 0) return static_cast<int>(syscall(SYS_fchmod, fd, mode));
  errno = rights_error;
  return -1;
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size,
                         int flags) noexcept {
  note_first_rights_call(fd);
  if (xattr_fails("fsetxattr")) return -1;
  return static_cast<int>(syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) noexcept {
  if (xattr_fails("fgetxattr")) return -1;
  if (size > 0 && xattr_fails("fgetxattr read")) return -1;
  if (size > 0 && xattr_fails("fgetxattr read once")) {
    xattr_errors.erase("fgetxattr read once");
    return -1;
  }
  return static_cast<ssize_t>(syscall(SYS_fgetxattr, fd, name, value, size));
}

extern "C" int fremovexattr(int fd, const char* name) noexcept {
  if (xattr_fails("fremovexattr")) return -1;
  return static_cast<int>(syscall(SYS_fremovexattr, fd, name));
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
  note_first_rights_call(fd);
  ++rights_calls;
  if (rights_error == 0) return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
  errno = rights_error;
  return -1;
}

extern "C" uid_t geteuid() noexcept {
  if (pretend_user != 0) return pretend_user;
  return static_cast<uid_t>(syscall(SYS_geteuid));
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (at_image_write != nullptr && what_is(fd) == "sf_image.bin" &&
      !at_image_write(++image_writes)) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
}

// Reads of the log in pieces of at most `log_read_limit` bytes, as a slow share may give them.
extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  if (log_read_limit != 0 && size > log_read_limit && what_is(fd) == "dump.log") {
    size = log_read_limit;
  }
  return static_cast<ssize_t>(syscall(SYS_read, fd, buffer, size));
}

int* const refused_locks = static_cast<int*>(
    mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

// A try of the lock on the image (F_OFD_SETLK) is noted as "lock" and its file, and counted
// when another holds it; every other fcntl goes through unseen, but for the hooks at the flags
// and at a lock.
extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (command == F_SETFL && at_flags_set != nullptr) take_hook (&at_flags_set)();
  const bool lock = command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK ||
                    command == F_OFD_SETLKW;
  if (lock && at_lock_try != nullptr) take_hook (&at_lock_try)();
  if (command == F_OFD_SETLK && note("lock " + what_is(fd))) return -1;
  const int result = static_cast<int>(syscall(SYS_fcntl, fd, command, argument));
  if (command == F_OFD_SETLK && result != 0 && errno == EAGAIN) ++*refused_locks;
  return result;
}

extern "C" int fstatat(int folder, const char* name, struct stat* info, int flags) {
  if (at_image_lookup != nullptr && (flags & AT_SYMLINK_NOFOLLOW) != 0 &&
      std::strcmp(name, "sf_image.bin") == 0) {
    void (*call)() = at_image_lookup;
    at_image_lookup = nullptr;
    call();
  }
  return static_cast<int>(syscall(FSTATAT_CALL, folder, name, info, flags));
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
  if (note("renameat " + name_of(from) + " " + name_of(to))) return -1;
  const int result = static_cast<int>(syscall(SYS_renameat, from_folder, from, to_folder, to));
  if (result == 0 && std::strcmp(to, "sf_image.bin") == 0 && after_image_rename != nullptr) {
    take_hook (&after_image_rename)();
  }
  return result;
}

extern "C" int unlinkat(int folder, const char* name, int flags) {
  if (aside_removal_error != 0 && name_of(name) == "aside") {
    // ENOENT: someone else removed it first.
    if (aside_removal_error == ENOENT) syscall(SYS_unlinkat, folder, name, flags);
    errno = aside_removal_error;
    return -1;
  }
  const int result = static_cast<int>(syscall(SYS_unlinkat, folder, name, flags));
  if (after_aside_removal != nullptr && name_of(name) == "aside") {
    void (*call)(int, const char*) = after_aside_removal;
    after_aside_removal = nullptr;
    call(folder, name);
  }
  return result;
}

extern "C" int sigaction(int signal_number, const struct sigaction* action,
                         struct sigaction* before) {
  using sigaction_call = int (*)(int, const struct sigaction*, struct sigaction*);
  static const auto real = reinterpret_cast<sigaction_call>(dlsym(RTLD_NEXT, "sigaction"));
  struct sigaction now;
  if (action != nullptr && action->sa_handler != SIG_IGN && action->sa_handler != SIG_DFL &&
      real(signal_number, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) {
    sigaddset(&caught_while_ignored, signal_number);
  }
  return real(signal_number, action, before);
}

extern "C" off_t lseek(int fd, off_t offset, int whence) noexcept {
  using lseek_call = off_t (*)(int, off_t, int);
  // The C library's own name for a seek with this off_t: lseek64 on a 32-bit system.
  static const auto real = reinterpret_cast<lseek_call>(
      dlsym(RTLD_NEXT, sizeof(long) < sizeof(off_t) ? "lseek64" : "lseek"));
  ++seeks;
  if (refuse_seeks) {
    errno = ESPIPE;
    return -1;
  }
  return real(fd, offset, whence);
}

// The C library's own name for an open with this off_t: openat64 on a 32-bit system, where the
// declared name openat takes that label.
extern "C" int openat(int folder, const char* name, int flags, ...) {
  using openat_call = int (*)(int, const char*, int, ...);
  static const auto real = reinterpret_cast<openat_call>(
      dlsym(RTLD_NEXT, sizeof(long) < sizeof(off_t) ? "openat64" : "openat"));
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, unsigned int));
    va_end(arguments);
  }
  if (at_image_open != nullptr && std::strcmp(name, "sf_image.bin") == 0) {
    take_hook (&at_image_open)();
  }
  if (refuse_tmpfile && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(folder, name, flags, mode);
}

// The C library's own name for fallocate with this off_t, as for openat.
extern "C" int fallocate(int fd, int mode, off_t offset, off_t length) {
  using fallocate_call = int (*)(int, int, off_t, off_t);
  static const auto real = reinterpret_cast<fallocate_call>(
      dlsym(RTLD_NEXT, sizeof(long) < sizeof(off_t) ? "fallocate64" : "fallocate"));
  if (fallocate_error != 0) {
    errno = fallocate_error;
    return -1;
  }
  return real(fd, mode, offset, length);
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* time) noexcept {
  const int result = real_clock_gettime(clock, time);
  if (result != 0 || !fake_clock || !moved_clock(clock)) return result;
  const int64_t now = nanoseconds(*time) + fake_clock_moved_ns;
  time->tv_sec = static_cast<time_t>(now / 1000000000);
  time->tv_nsec = static_cast<long>(now % 1000000000);
  return 0;
}

extern "C" int clock_nanosleep(clockid_t clock, int flags, const struct timespec* until,
                               struct timespec* left) {
  if (!fake_clock) {
    const long result = syscall(SYS_clock_nanosleep, clock, flags, until, left);
    return result == 0 ? 0 : errno;
  }
  int64_t wait = nanoseconds(*until);
  if ((flags & TIMER_ABSTIME) != 0) {
    struct timespec now;
    if (clock_gettime(clock, &now) != 0) return errno;
    wait -= nanoseconds(now);
  }
  if (wait > 0) fake_clock_moved_ns += wait;
  if (left != nullptr) *left = {};
  return 0;
}

extern "C" int nanosleep(const struct timespec* wait, struct timespec* left) {
  const int error = clock_nanosleep(CLOCK_MONOTONIC, 0, wait, left);
  if (error == 0) return 0;
  errno = error;
  return -1;
}
