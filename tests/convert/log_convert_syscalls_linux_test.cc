// What the system may refuse that a test cannot make it refuse: the flushes, the rename, and the
// rights of a file on a FAT stick. This test program links stand-ins for the C library's fsync,
// fdatasync, renameat, fchmod and fchown, which note each call and fail on demand, and for
// fstatat, which lets a test act between two steps of a run; otherwise each does what the
// system call does.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>

#include "convert/log_convert.h"
#include "scratch.h"

namespace {

// The system call behind fstatat for this struct stat: newfstatat on a 64-bit system, fstatat64
// (64-bit sizes, as _FILE_OFFSET_BITS=64 gives) on a 32-bit one.
#ifdef SYS_newfstatat
constexpr long FSTATAT_CALL = SYS_newfstatat;
#else
constexpr long FSTATAT_CALL = SYS_fstatat64;
#endif

// The calls seen, one line each, and the call to fail ("fsync folder") with its error.
std::string calls;
std::string failing;
int failing_error = 0;
// The error of every fchmod and fchown, unless 0, and how many of them came.
int rights_error = 0;
int rights_calls = 0;
// The mode that the file had when fchmod came to it last.
mode_t mode_before_chmod = 0;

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
  if (call != failing) return false;
  errno = failing_error;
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

extern "C" int fchmod(int fd, mode_t mode) {
  ++rights_calls;
  struct stat info;
  if (fstat(fd, &info) == 0) mode_before_chmod = info.st_mode & 07777;
  if (rights_error == 0) return static_cast<int>(syscall(SYS_fchmod, fd, mode));
  errno = rights_error;
  return -1;
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
  ++rights_calls;
  if (rights_error == 0) return static_cast<int>(syscall(SYS_fchown, fd, owner, group));
  errno = rights_error;
  return -1;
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

namespace fs = std::filesystem;

namespace {

using SystemCalls = ScratchTest;

const char OLDER_IMAGE[] = "an older image, which a failed run must leave whole";

// The data of the file aside reaches the disk before the rename, and the folder after it; a
// flush that fails is a failed write.
TEST_F(SystemCalls, DataBeforeTheRenameAndTheFolderAfterIt) {
  const std::string in_order =
      "fdatasync aside\n"
      "renameat aside sf_image.bin\n"
      "fsync folder\n";
  struct flush_case {
    const char* what;
    const char* failing;
    int error;
    status_code status;
    const char* calls;
  } cases[] = {
      {"every step goes through", "", 0, STATUS_OK, in_order.c_str()},
      {"the data cannot be stored", "fdatasync aside", EIO, STATUS_WRITE_FAILED,
       "fdatasync aside\n"},
      {"the rename fails", "renameat aside sf_image.bin", EIO, STATUS_WRITE_FAILED,
       "fdatasync aside\nrenameat aside sf_image.bin\n"},
      {"the folder cannot be stored", "fsync folder", EIO, STATUS_WRITE_FAILED, in_order.c_str()},
      {"a file system that flushes no folder", "fsync folder", EINVAL, STATUS_OK, in_order.c_str()},
      {"a folder this user may not list, opened for its names alone", "fsync folder", EBADF,
       STATUS_OK, in_order.c_str()},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const flush_case& row : cases) {
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    calls.clear();
    failing = row.failing;
    failing_error = row.error;
    uint64_t count = UNTOUCHED;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count);
    failing.clear();
    EXPECT_EQ(status, row.status) << row.what;
    EXPECT_EQ(calls, row.calls) << row.what;
    // Until the rename has happened, the older image stays; the file aside never does.
    const bool renamed = row.status == STATUS_OK || std::string(row.failing) == "fsync folder";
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

// In place of an older image that only its owner may read, the file aside is made no more open
// than that image from the start, not only once its mode is carried over.
TEST_F(SystemCalls, FileAsideIsNoMoreOpenThanTheOlderImage) {
  write_file(path("dump.log"), "=12=34\n");
  write_file(path("sf_image.bin"), OLDER_IMAGE);
  fs::permissions(path("sf_image.bin"), fs::perms::owner_read | fs::perms::owner_write);
  const mode_t mask = umask(022);
  mode_before_chmod = 0;
  const status_code status =
      convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
  umask(mask);
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_EQ(mode_before_chmod, mode_t{0600});
  struct stat image;
  ASSERT_EQ(stat(path("sf_image.bin").c_str(), &image), 0);
  EXPECT_EQ(image.st_mode & 07777, mode_t{0600});
}

}  // namespace
