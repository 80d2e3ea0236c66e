#include "syscall_standins.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
mode_t mode_at_first_rights_call = 0;
uid_t pretend_user = 0;
bool (*at_image_write)(int number) = nullptr;
int image_writes = 0;
void (*at_image_lookup)() = nullptr;
void (*after_aside_removal)(int folder, const char* name) = nullptr;
sigset_t caught_while_ignored;
bool refuse_seeks = false;
int seeks = 0;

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
  return base.rfind("sf_image.bin.", 0) == 0 ? "aside" : base;
}

std::string name_of(const char* path) {
  const std::string name = path;
  return name.rfind("sf_image.bin.", 0) == 0 ? "aside" : name;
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
  if (rights_error == 0) return static_cast<int>(syscall(SYS_fchmod, fd, mode));
  errno = rights_error;
  return -1;
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size,
                         int flags) noexcept {
  note_first_rights_call(fd);
  return static_cast<int>(syscall(SYS_fsetxattr, fd, name, value, size, flags));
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

// A lock that waits (F_OFD_SETLKW) is noted as "lock" and its file; every other fcntl goes
// through unseen.
extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (command == F_OFD_SETLKW && note("lock " + what_is(fd))) return -1;
  return static_cast<int>(syscall(SYS_fcntl, fd, command, argument));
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
  return static_cast<int>(syscall(SYS_renameat, from_folder, from, to_folder, to));
}

extern "C" int unlinkat(int folder, const char* name, int flags) {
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
