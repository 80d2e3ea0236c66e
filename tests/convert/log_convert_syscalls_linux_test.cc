// What the system may refuse that a test cannot make it refuse: the flushes, the rename, and the
// rights of a file on a FAT stick; and what happens for a moment only: a handler given to a
// signal that was ignored. This test program links stand-ins for the C library's fsync,
// fdatasync, syncfs, renameat, fchmod, fchown and fcntl's lock, which note each call and fail on
// demand; for fstatat and write, which let a test act between two steps of a run or fail a write
// to the image; for geteuid, which lets root stand for another user; and for sigaction, which
// notes a handler put in place of SIG_IGN; and for fsetxattr, which notes the mode a file had
// when its rights began to be given. Otherwise each does what the system call does. It
// starts as the program does (console_posix.cc's main), which hands over to the tests in place
// of the program, so that the key wait runs here too.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/console_platform.h"
#include "convert/log_convert.h"
#include "scratch.h"

int halvek_main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

namespace {

// The system call behind fstatat for this struct stat: newfstatat on a 64-bit system, fstatat64
// (64-bit sizes, as _FILE_OFFSET_BITS=64 gives) on a 32-bit one.
#ifdef SYS_newfstatat
constexpr long FSTATAT_CALL = SYS_newfstatat;
#else
constexpr long FSTATAT_CALL = SYS_fstatat64;
#endif

// The calls seen, one line each, and the calls to fail ("fsync folder") with their errors.
std::string calls;
std::map<std::string, int> failing;
// The error of every fchmod and fchown, unless 0, and how many of them came.
int rights_error = 0;
int rights_calls = 0;
// The mode that the file had when fchmod came to it last.
mode_t mode_before_chmod = 0;
// The mode that the file had when the first of fchown, fchmod and fsetxattr came to it, unless
// 0 already: the mode it was made with.
mode_t mode_at_first_rights_call = 0;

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

// The user that geteuid gives, unless 0: a user that owns neither the image nor its folder,
// who in a folder with the sticky bit may write the image but not replace it.
uid_t pretend_user = 0;

extern "C" uid_t geteuid() noexcept {
  if (pretend_user != 0) return pretend_user;
  return static_cast<uid_t>(syscall(SYS_geteuid));
}

// Called before each write to the image itself (as a copy in place makes them) with its number,
// counting from 1, unless null; the write fails with ENOSPC when it returns false.
bool (*at_image_write)(int number) = nullptr;
int image_writes = 0;

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  if (at_image_write != nullptr && what_is(fd) == "sf_image.bin" &&
      !at_image_write(++image_writes)) {
    errno = ENOSPC;
    return -1;
  }
  return static_cast<ssize_t>(syscall(SYS_write, fd, data, size));
}

// The tries of a lock that another holds, counted where a parent sees the count of a run it
// forked.
int* const refused_locks = static_cast<int*>(
    mmap(nullptr, sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

// A try of the lock (F_OFD_SETLK) is noted as "lock" and its file; every other fcntl goes
// through unseen.
extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  if (command == F_OFD_SETLK && note("lock " + what_is(fd))) return -1;
  const int result = static_cast<int>(syscall(SYS_fcntl, fd, command, argument));
  if (command == F_OFD_SETLK && result != 0 && errno == EAGAIN) ++*refused_locks;
  return result;
}

// Called at the next look at the image's own name (without following a link), unless null: what
// another user may do between two steps of a run.
void (*at_image_lookup)() = nullptr;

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

// Called at the next removal of a file aside, once it is removed, unless null: what another run
// or a signal may do right after it.
void (*after_aside_removal)(int folder, const char* name) = nullptr;

extern "C" int unlinkat(int folder, const char* name, int flags) {
  const int result = static_cast<int>(syscall(SYS_unlinkat, folder, name, flags));
  if (after_aside_removal != nullptr && name_of(name) == "aside") {
    void (*call)(int, const char*) = after_aside_removal;
    after_aside_removal = nullptr;
    call(folder, name);
  }
  return result;
}

// The signals that were given a handler while they were ignored.
sigset_t caught_while_ignored;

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

// Seeks, counted; refused as on a pipe (ESPIPE) while `refuse_seeks`.
bool refuse_seeks = false;
int seeks = 0;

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

namespace fs = std::filesystem;

namespace {

using SystemCalls = ScratchTest;

const char OLDER_IMAGE[] = "an older image, which a failed run must leave whole";

// The log is read once, from its start to its end, and never seeked: the line of a damaged
// value at its very end is known all the same, also where no seek is allowed.
TEST_F(SystemCalls, LogIsReadOnceWithoutASeek) {
  std::string log;
  for (int line = 0; line < 20000; ++line) log += "00000000: =12=34=56=78=9A=BC=DE=F0\r\n";
  log += "=1G\r\n";  // a damaged value, on line 20001, beyond several reads
  write_file(path("dump.log"), log);
  refuse_seeks = true;
  seeks = 0;
  uint64_t count = 0;
  conversion_findings findings = {};
  const status_code status = convert_log_to_image(path("dump.log").c_str(),
                                                  path("sf_image.bin").c_str(), &count, &findings);
  refuse_seeks = false;
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_EQ(seeks, 0);
  EXPECT_EQ(count, uint64_t{20000 * 8 + 1});
  EXPECT_EQ(findings.damaged_values, 1u);
  EXPECT_EQ(findings.first_damaged_line, 20001u);
}

// The data of the file aside reaches the disk before the rename, and the folder after it; a
// flush that fails is a failed write.
TEST_F(SystemCalls, DataBeforeTheRenameAndTheFolderAfterIt) {
  const std::string in_order =
      "fdatasync aside\n"
      "renameat aside sf_image.bin\n"
      "fsync folder\n";
  // A folder opened for its names alone (one this user may not list) refuses a flush: the
  // image is flushed instead, never the whole file system.
  const std::string through_image = in_order + "fsync sf_image.bin\n";
  struct flush_case {
    const char* what;
    std::map<std::string, int> failing;
    status_code status;
    const char* calls;
  } cases[] = {
      {"every step goes through", {}, STATUS_OK, in_order.c_str()},
      {"the data cannot be stored",
       {{"fdatasync aside", EIO}},
       STATUS_WRITE_FAILED,
       "fdatasync aside\n"},
      {"the rename fails",
       {{"renameat aside sf_image.bin", EIO}},
       STATUS_WRITE_FAILED,
       "fdatasync aside\nrenameat aside sf_image.bin\n"},
      {"the folder cannot be stored",
       {{"fsync folder", EIO}},
       STATUS_WRITE_FAILED,
       in_order.c_str()},
      {"a file system that flushes no folder",
       {{"fsync folder", EINVAL}},
       STATUS_OK,
       in_order.c_str()},
      {"a folder this user may not list, opened for its names alone",
       {{"fsync folder", EBADF}},
       STATUS_OK,
       through_image.c_str()},
      {"a folder opened for its names alone, the image cannot be stored",
       {{"fsync folder", EBADF}, {"fsync sf_image.bin", EIO}},
       STATUS_WRITE_FAILED,
       through_image.c_str()},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const flush_case& row : cases) {
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    calls.clear();
    failing = row.failing;
    uint64_t count = UNTOUCHED;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count);
    failing.clear();
    EXPECT_EQ(status, row.status) << row.what;
    EXPECT_EQ(calls, row.calls) << row.what;
    // Until the rename has happened, the older image stays; the file aside never does.
    const bool renamed = row.status == STATUS_OK || row.failing.count("fsync folder") > 0;
    EXPECT_EQ(read_file(path("sf_image.bin")), renamed ? "\x12\x34" : OLDER_IMAGE) << row.what;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
    EXPECT_EQ(count, row.status == STATUS_OK ? 2 : UNTOUCHED) << row.what;
  }
}

// A FAT stick: a FUSE driver refuses chmod and chown with ENOSYS, the kernel's vfat driver a
// mode that its mount masks do not allow with EPERM. The image is written there all the same,
// without the older image's rights, which the stick cannot hold.
TEST_F(SystemCalls, RightsTheFileSystemRefusesAreNoError) {
  struct refused_case {
    const char* what;
    int error;
    bool older;  // an older image is there to take the rights of
  } cases[] = {
      {"a new image, chmod refused (EPERM)", EPERM, false},
      {"a replaced image, chmod and chown refused (EPERM)", EPERM, true},
      {"a replaced image, chmod and chown not there (ENOSYS)", ENOSYS, true},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const refused_case& row : cases) {
    fs::remove(path("sf_image.bin"));
    if (row.older) {
      write_file(path("sf_image.bin"), OLDER_IMAGE);
      fs::permissions(path("sf_image.bin"), fs::perms::owner_read | fs::perms::owner_write);
    }
    rights_error = row.error;
    rights_calls = 0;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    rights_error = 0;
    EXPECT_EQ(status, STATUS_OK) << row.what;
    EXPECT_EQ(read_file(path("sf_image.bin")), "\x12\x34") << row.what;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
    // Tried only where there was something to carry over: a new image is made as a plain
    // create makes it, and nothing is changed after.
    EXPECT_EQ(rights_calls > 0, row.older) << row.what;
  }
}

// A hard link to the log made under the image's name after the run judged the name: the run
// must not take it for an older image (a copy in place would write over the log).
TEST_F(SystemCalls, LinkToTheLogMadeMeanwhileIsNoOlderImage) {
  write_file(path("dump.log"), "=12=34\n");
  static std::string log_path;
  static std::string image_path;
  static int linked;
  log_path = path("dump.log");
  image_path = path("sf_image.bin");
  linked = -1;
  at_image_lookup = [] { linked = link(log_path.c_str(), image_path.c_str()); };
  uint64_t count = UNTOUCHED;
  const status_code status =
      convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count);
  at_image_lookup = nullptr;
  ASSERT_EQ(linked, 0);
  EXPECT_EQ(status, STATUS_OUTPUT_OPEN_FAILED);
  EXPECT_EQ(read_file(path("dump.log")), "=12=34\n");
  EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
  EXPECT_EQ(count, UNTOUCHED);
}

// In place of an older image, the file aside is made open to this user alone, and takes the
// older image's rights only after: nobody may open it who could not read the older image, not
// even before its rights are carried over.
TEST_F(SystemCalls, FileAsideIsNoMoreOpenThanTheOlderImage) {
  const struct {
    const char* what;
    const char* acl;  // setfacl's entries for the older image, or null for the mode alone
    mode_t final_mode;
  } rows[] = {
      {"only its owner may read it", nullptr, 0600},
      // The mode's group bits are the ACL's mask: rw- for the named user, none for the group.
      {"an ACL shuts its group out", "u::rw,u:nobody:rw,g::-,m::rw,o::-", 0660},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    write_file(path("dump.log"), "=12=34\n");
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    fs::permissions(path("sf_image.bin"), fs::perms::owner_read | fs::perms::owner_write);
    if (row.acl != nullptr) {
      const std::string command =
          std::string("setfacl -m ") + row.acl + " '" + path("sf_image.bin") + "'";
      if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no setfacl, or no ACLs here";
    }
    const mode_t mask = umask(022);
    mode_at_first_rights_call = 0;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    umask(mask);
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(mode_at_first_rights_call, mode_t{0600});
    struct stat image;
    ASSERT_EQ(stat(path("sf_image.bin").c_str(), &image), 0);
    EXPECT_EQ(image.st_mode & 07777, row.final_mode);
  }
}

// Where this user may write the older image but not replace it, the new image is copied over
// it in place: here the folder has the sticky bit and the user, as geteuid tells, owns neither
// it nor the image.
class CopyInPlace : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
    pretend_user = 4242;
  }
  void TearDown() override {
    pretend_user = 0;
    at_image_write = nullptr;
    failing.clear();
    ScratchTest::TearDown();
  }
};

// A copy that fails part-way leaves the older image at its own length, its start overwritten by
// what was copied, and gives back the room asked for beyond it; one whose flush fails leaves the
// whole new image, not known to be on the disk.
TEST_F(CopyInPlace, WhatAFailedCopyLeaves) {
  std::string log, image;
  make_values_log(100000, &log, &image);
  const std::string older(40000, 'o');
  struct failed_case {
    const char* what;
    bool (*at_write)(int number);
    std::map<std::string, int> failing;
    std::string left;
  } cases[] = {
      {"the second write fails (ENOSPC)",
       [](int number) { return number < 2; },
       {},
       image.substr(0, 16384) + older.substr(16384)},
      {"the flush fails", nullptr, {{"fdatasync sf_image.bin", EIO}}, image},
  };
  write_file(path("dump.log"), log);
  for (const failed_case& row : cases) {
    write_file(path("sf_image.bin"), older);
    struct stat before;
    ASSERT_EQ(stat(path("sf_image.bin").c_str(), &before), 0);
    image_writes = 0;
    at_image_write = row.at_write;
    failing = row.failing;
    uint64_t count = UNTOUCHED;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count);
    at_image_write = nullptr;
    failing.clear();
    EXPECT_EQ(status, STATUS_WRITE_FAILED) << row.what;
    EXPECT_EQ(count, UNTOUCHED) << row.what;
    struct stat after;
    ASSERT_EQ(stat(path("sf_image.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << row.what;
    EXPECT_TRUE(read_file(path("sf_image.bin")) == row.left) << row.what;
    if (row.left.size() == older.size()) {
      EXPECT_EQ(after.st_blocks, before.st_blocks) << row.what;
    }
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
  }
}

// The lock on the older image is taken before anything is copied, and the image is flushed
// under it; where the file system keeps no locks, the image is copied all the same.
TEST_F(CopyInPlace, CopiedUnderALockWhereTheFileSystemKeepsThem) {
  const std::string in_order =
      "fdatasync aside\n"
      "lock sf_image.bin\n"
      "fdatasync sf_image.bin\n";
  struct lock_case {
    const char* what;
    std::map<std::string, int> failing;
    status_code status;
  } cases[] = {
      {"the lock is taken", {}, STATUS_OK},
      {"a file system that keeps no locks (ENOLCK)", {{"lock sf_image.bin", ENOLCK}}, STATUS_OK},
      {"a file system that takes no such lock (EINVAL)",
       {{"lock sf_image.bin", EINVAL}},
       STATUS_OK},
      {"the lock fails otherwise", {{"lock sf_image.bin", EIO}}, STATUS_WRITE_FAILED},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const lock_case& row : cases) {
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    calls.clear();
    failing = row.failing;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    failing.clear();
    EXPECT_EQ(status, row.status) << row.what;
    EXPECT_EQ(calls, row.status == STATUS_OK ? in_order : "fdatasync aside\nlock sf_image.bin\n")
        << row.what;
    EXPECT_EQ(read_file(path("sf_image.bin")), row.status == STATUS_OK ? "\x12\x34" : OLDER_IMAGE)
        << row.what;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
  }
}

// Another run holds the lock on the older image: this one waits for it, with the image not
// touched, and may still be stopped while it waits.
TEST_F(CopyInPlace, RunWaitsForTheLockAndCanBeStoppedMeanwhile) {
  struct waiting_case {
    const char* what;
    int signal_number;  // sent while the run waits, or 0 for the lock to be let go
  } cases[] = {
      {"the lock is let go", 0},
      {"SIGTERM while the run waits", SIGTERM},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const waiting_case& row : cases) {
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    const int holder = open(path("sf_image.bin").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &whole), 0);
    const pid_t run = fork();
    if (run == 0) {
      close(holder);  // the lock belongs to what it opened, which this copy of it would keep
      _exit(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr));
    }
    ASSERT_GT(run, 0);
    int wait_status = 0;
    bool ended = false;
    *refused_locks = 0;
    for (int tries = 0; tries < 30000 && *refused_locks == 0; ++tries) {
      ended = waitpid(run, &wait_status, WNOHANG) == run;
      if (ended) break;
      usleep(1000);
    }
    EXPECT_FALSE(ended) << row.what << ": the run ended without waiting for the lock";
    EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE) << row.what;
    if (!ended && row.signal_number != 0) kill(run, row.signal_number);
    close(holder);
    if (!ended) {
      ASSERT_EQ(waitpid(run, &wait_status, 0), run);
    }
    if (row.signal_number != 0) {
      EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == row.signal_number)
          << row.what;
      EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE) << row.what;
    } else {
      EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == STATUS_OK) << row.what;
      EXPECT_EQ(read_file(path("sf_image.bin")), "\x12\x34") << row.what;
    }
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
  }
}

// An ending signal that comes while the image is copied over takes its effect once the copy is
// flushed: the image is the whole new one, and the file aside is gone.
TEST_F(CopyInPlace, SignalDuringTheCopyWaitsForItsEnd) {
  std::string log, image;
  make_values_log(100000, &log, &image);
  write_file(path("dump.log"), log);
  write_file(path("sf_image.bin"), std::string(40000, 'o'));
  const pid_t run = fork();
  if (run == 0) {
    at_image_write = [](int number) {
      if (number == 2) kill(getpid(), SIGTERM);
      return true;
    };
    _exit(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr));
  }
  ASSERT_GT(run, 0);
  int wait_status = 0;
  ASSERT_EQ(waitpid(run, &wait_status, 0), run);
  EXPECT_TRUE(WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGTERM);
  EXPECT_TRUE(read_file(path("sf_image.bin")) == image);
  EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
}

// The signals of `set` by number, with a blank after each.
std::string listed(const sigset_t& set) {
  std::string list;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (sigismember(&set, signal_number) == 1) list += std::to_string(signal_number) + " ";
  }
  return list;
}

// Those of `signals` that are not ignored now.
std::string not_ignored(const std::vector<int>& signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : signals) {
    struct sigaction now;
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler != SIG_IGN) {
      sigaddset(&set, signal_number);
    }
  }
  return listed(set);
}

// Ignores `signals`, as a shell or nohup may have before the program started, and puts back what
// they did at the end of the test.
class IgnoredSignals {
 public:
  explicit IgnoredSignals(const std::vector<int>& signals) : signals_(signals) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal_number : signals_) {
      sigaction(signal_number, &ignore, &before_[signal_number]);
    }
    sigemptyset(&caught_while_ignored);
  }
  ~IgnoredSignals() {
    for (int signal_number : signals_) sigaction(signal_number, &before_[signal_number], nullptr);
  }

 private:
  std::vector<int> signals_;
  struct sigaction before_[NSIG];
};

// What nohup ignores, what a shell ignores for a job in the background, one that dumps core and
// a real-time one; SIGPIPE and SIGXFSZ the program ignores itself.
const std::vector<int> IGNORED = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGRTMIN + 2};

// A file aside that a failed run removes: its name is free again at once, and another run may
// take it. A signal that ends the run right then must not remove that other run's file.
TEST_F(SystemCalls, EndingSignalAfterTheRemovalLeavesTheNameAlone) {
  write_file(path("dump.log"), "=12=34\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    failing = {{"fdatasync aside", EIO}};
    after_aside_removal = [](int folder, const char* name) {
      close(openat(folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644));
      raise(SIGTERM);
    };
    convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  // The log, and the other run's file under the name that was freed.
  const std::string names = names_in_folder();
  EXPECT_EQ(names.rfind("dump.log sf_image.bin.", 0), 0U) << names;
  EXPECT_EQ(names.find(' ', 9), std::string::npos) << names;
}

// A signal ignored since the start never gets a handler, not even for a moment: one that came
// then would end a run that should not have noticed it.
TEST_F(SystemCalls, IgnoredSignalsNeverGetAHandlerDuringTheConversion) {
  write_file(path("dump.log"), "=12=34\n");
  const IgnoredSignals ignored(IGNORED);
  const status_code status =
      convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_EQ(listed(caught_while_ignored), "");
  EXPECT_EQ(not_ignored(IGNORED), "");
}

// The same of the key wait, on a pseudo-terminal of its own: a child leads a new session there,
// as the program in a terminal window does, and waits for a key, which the test types once the
// wait has set the terminal. The child reports the signals given a handler while ignored, and
// after a "|" those no longer ignored once the wait is over.
TEST(KeyWait, IgnoredSignalsNeverGetAHandlerDuringTheWait) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const std::string terminal = ptsname(master);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // Also the stops of job control: a shell without it (`trap '' TSTP`) ignores them for its jobs.
  std::vector<int> signals = IGNORED;
  signals.insert(signals.end(), {SIGTSTP, SIGTTIN, SIGTTOU});
  const IgnoredSignals ignored(signals);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    const int slave = setsid() < 0 ? -1 : open(terminal.c_str(), O_RDWR);
    if (slave < 0 || dup2(slave, STDIN_FILENO) < 0 || dup2(slave, STDOUT_FILENO) < 0) _exit(2);
    wait_for_key();
    const std::string seen = listed(caught_while_ignored) + "|" + not_ignored(signals);
    _exit(write(report[1], seen.data(), seen.size()) == static_cast<ssize_t>(seen.size()) ? 0 : 3);
  }
  close(report[1]);
  const int slave = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios settings;
  for (int tries = 0; tries < 1000; ++tries) {
    if (tcgetattr(slave, &settings) == 0 && (settings.c_lflag & ICANON) == 0) break;
    const struct timespec moment = {0, 10 * 1000 * 1000};
    nanosleep(&moment, nullptr);
  }
  EXPECT_EQ(settings.c_lflag & ICANON, 0U) << "the wait did not set the terminal";
  EXPECT_EQ(write(master, "x", 1), 1);
  std::string seen;
  char piece[256];
  for (ssize_t got; (got = read(report[0], piece, sizeof piece)) > 0;) {
    seen.append(piece, static_cast<size_t>(got));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(report[0]);
  close(slave);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(seen, "|");
}

}  // namespace
