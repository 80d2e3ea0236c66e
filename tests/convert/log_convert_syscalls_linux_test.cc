// What the system may refuse that a test cannot make it refuse: the flushes, the rename, and the
// rights of a file on a FAT stick; and what happens for a moment only: a handler given to a
// signal that was ignored. This test program links the stand-ins of syscall_standins.h in place
// of the C library's calls, which note each call, fail on demand or let a test act between two
// steps of a run; otherwise each does what the system call does. It starts as the program does
// (console_posix.cc's main), which hands over to the tests in place of the program, so that the
// key wait runs here too.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "console/console.h"
#include "convert/log_convert.h"
#include "scratch.h"
#include "syscall_standins.h"
#include "wide_log.h"

int halvek_main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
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

// A failed run whose file aside cannot be removed names it, whichever step failed: it stays, and
// the user must be told of it.
TEST_F(SystemCalls, FileAsideLeftByAFailedRunIsNamed) {
  struct left_case {
    const char* what;
    std::map<std::string, int> failing;
    bool copy_in_place;  // over another user's image in a sticky folder, without O_TMPFILE
    status_code status;
  } cases[] = {
      {"the rename fails", {{"renameat aside sf_image.bin", EIO}}, false, STATUS_WRITE_FAILED},
      {"the data cannot be stored", {{"fdatasync aside", EIO}}, false, STATUS_WRITE_FAILED},
      {"the lock of a copy in place fails",
       {{"lock sf_image.bin", EIO}},
       true,
       STATUS_WRITE_FAILED},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const left_case& row : cases) {
    SCOPED_TRACE(row.what);
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "dump.log") fs::remove(entry.path());
    }
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    if (row.copy_in_place) {
      fs::permissions(dir_, fs::perms::all | fs::perms::sticky_bit);
      pretend_user = 4242;
      refuse_tmpfile = true;
    }
    failing = row.failing;
    aside_removal_error = EPERM;
    conversion_findings findings = {};
    const status_code status = convert_log_to_image(
        path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr, &findings);
    aside_removal_error = 0;
    failing.clear();
    pretend_user = 0;
    refuse_tmpfile = false;
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE);
    const std::string name = findings.aside_left;
    EXPECT_EQ(name.size(), std::strlen("sf_image.bin.Ab3xQz")) << name;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin " + name);
  }
}

// A log that arrives in short reads is judged by as many of its first bytes as one that arrives
// whole: here a cmd /u log, whose first read of 7 bytes holds no "=" yet.
TEST_F(SystemCalls, LogInShortReadsIsJudgedAsAWhole) {
  std::string log;
  std::string image;
  make_values_log(4096, &log, &image);
  write_file(path("dump.log"),
             encode_wide(U"KORVEN read-out\r\n" + widened(log), log_encoding::UTF16_LE, false));
  log_read_limit = 7;
  conversion_findings findings = {};
  const status_code status = convert_log_to_image(path("dump.log").c_str(),
                                                  path("sf_image.bin").c_str(), nullptr, &findings);
  log_read_limit = 0;
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_TRUE(read_file(path("sf_image.bin")) == image);
  EXPECT_EQ(findings.damaged_values, 0u);
}

// A file aside that someone else removed before the run could is gone all the same: the run
// names nothing.
TEST_F(SystemCalls, FileAsideRemovedByAnotherFirstIsNotNamed) {
  write_file(path("dump.log"), "=12=34\n");
  write_file(path("sf_image.bin"), OLDER_IMAGE);
  failing = {{"renameat aside sf_image.bin", EIO}};
  aside_removal_error = ENOENT;
  conversion_findings findings = {};
  const status_code status = convert_log_to_image(path("dump.log").c_str(),
                                                  path("sf_image.bin").c_str(), nullptr, &findings);
  aside_removal_error = 0;
  failing.clear();
  EXPECT_EQ(status, STATUS_WRITE_FAILED);
  EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE);
  EXPECT_STREQ(findings.aside_left, "");
  EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
}

// What another run in the same folder does: it renames its own new image over the image.
std::string other_run_image;
int other_runs = 0;
void other_run_renames() {
  ++other_runs;
  const std::string made = other_run_image + ".other";
  write_file(made, "another run's image");
  rename(made.c_str(), other_run_image.c_str());
}
// ... and again at every look of this run.
void other_runs_rename_for_ever() {
  other_run_renames();
  at_image_open = other_runs_rename_for_ever;
}

// Runs at once in one folder: another run's rename between this run's look at the older image
// and its opening makes the image another file. That is no reason to fail: the run looks again,
// and the last to finish wins. Only a name that keeps changing at every look, as no number of
// honest runs makes it, ends the looks, after a bounded number of them.
TEST_F(SystemCalls, ImageReplacedByAnotherRunIsLookedAtAgain) {
  struct again_case {
    const char* what;
    void (*other_run)();
    status_code status;
  } cases[] = {
      {"another run renames once", other_run_renames, STATUS_OK},
      {"the name changes at every look", other_runs_rename_for_ever, STATUS_OUTPUT_OPEN_FAILED},
  };
  write_file(path("dump.log"), "=12=34\n");
  other_run_image = path("sf_image.bin");
  for (const again_case& row : cases) {
    SCOPED_TRACE(row.what);
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    other_runs = 0;
    at_image_open = row.other_run;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    at_image_open = nullptr;
    EXPECT_EQ(status, row.status);
    EXPECT_GE(other_runs, 1);
    EXPECT_LE(other_runs, 1000);
    EXPECT_EQ(read_file(path("sf_image.bin")),
              row.status == STATUS_OK ? "\x12\x34" : "another run's image");
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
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

// Puts a new older image at `image`, which its owner alone may read and write, with the ACL
// entries `acl` (setfacl -m) unless null; false where setfacl cannot give them here.
bool put_older_image(const std::string& image, const char* acl) {
  fs::remove(image);
  write_file(image, OLDER_IMAGE);
  fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
  if (acl == nullptr) return true;
  return std::system((std::string("setfacl -m ") + acl + " '" + image + "'").c_str()) == 0;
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
    if (!put_older_image(path("sf_image.bin"), row.acl)) GTEST_SKIP() << "no setfacl, or no ACLs";
    const mode_t mask = umask(022);
    mode_at_first_rights_call = 0;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    umask(mask);
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(mode_at_first_rights_call, mode_t{0600});
    // The ACL before the mode: a mode of 0660 on a file without the ACL would open it to the
    // group that the ACL shuts out, until the ACL came.
    EXPECT_EQ(acl_before_chmod, row.acl != nullptr);
    struct stat image;
    ASSERT_EQ(stat(path("sf_image.bin").c_str(), &image), 0);
    EXPECT_EQ(image.st_mode & 07777, row.final_mode);
  }
}

// A new image is never more open to others than the older one: where the older image's ACL
// cannot be read, removed from the file aside (which the folder's default ACL may have given
// one) or set on it, the run fails while the file aside is made, with the older image whole and
// nothing left. A file system without ACLs (EOPNOTSUPP) is no failure, at each of the three.
TEST_F(SystemCalls, AclThatCannotBeCarriedOverFailsTheRun) {
  struct acl_case {
    const char* what;
    const char* acl;  // setfacl's entries for the older image, or null for the mode alone
    const char* call;
    int error;
    status_code status;
  } cases[] = {
      {"the older ACL cannot be read (EIO)", nullptr, "fgetxattr", EIO, STATUS_OUTPUT_OPEN_FAILED},
      {"the older ACL grows at every try to read it (ERANGE)", "u:nobody:r", "fgetxattr read",
       ERANGE, STATUS_OUTPUT_OPEN_FAILED},
      {"the older ACL grew once, between its length and its reading", "u:nobody:r",
       "fgetxattr read once", ERANGE, STATUS_OK},
      {"the new file's ACL cannot be removed (EIO)", nullptr, "fremovexattr", EIO,
       STATUS_OUTPUT_OPEN_FAILED},
      {"the older ACL cannot be set (EIO)", "u:nobody:r", "fsetxattr", EIO,
       STATUS_OUTPUT_OPEN_FAILED},
      {"no ACLs on this file system, read", nullptr, "fgetxattr", EOPNOTSUPP, STATUS_OK},
      {"no ACLs on this file system, removed", nullptr, "fremovexattr", EOPNOTSUPP, STATUS_OK},
      {"no ACLs on this file system, set", "u:nobody:r", "fsetxattr", EOPNOTSUPP, STATUS_OK},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const acl_case& row : cases) {
    SCOPED_TRACE(row.what);
    if (!put_older_image(path("sf_image.bin"), row.acl)) GTEST_SKIP() << "no setfacl, or no ACLs";
    xattr_errors = {{row.call, row.error}};
    uint64_t count = UNTOUCHED;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count);
    xattr_errors.clear();
    EXPECT_EQ(status, row.status);
    EXPECT_EQ(read_file(path("sf_image.bin")), row.status == STATUS_OK ? "\x12\x34" : OLDER_IMAGE);
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
    EXPECT_EQ(count, row.status == STATUS_OK ? 2 : UNTOUCHED);
  }
}

// An ACL of 1,100 named users (8,836 bytes; a tmpfs holds it, ext4 not) is carried over whole:
// read in part, the new image would have none, and its mode would open it to the group that
// the older image's ACL shuts out.
TEST(LongAcl, IsCarriedOverWhole) {
  const std::string folder = "/dev/shm/halvek-long-acl-" + std::to_string(getpid());
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string image = folder + "/sf_image.bin";
  write_file(folder + "/dump.log", "=12=34\n");
  write_file(image, OLDER_IMAGE);
  std::string entries = "g::-,m::rw";
  for (int user = 10000; user < 11100; ++user) entries += ",u:" + std::to_string(user) + ":r";
  const bool set = std::system(("setfacl -m " + entries + " '" + image + "'").c_str()) == 0;
  std::string before(65536, '\0');
  const ssize_t size = getxattr(image.c_str(), "system.posix_acl_access", before.data(), 65536);
  const status_code status =
      set ? convert_log_to_image((folder + "/dump.log").c_str(), image.c_str(), nullptr)
          : STATUS_OK;
  std::string after(65536, '\0');
  const ssize_t size_after =
      getxattr(image.c_str(), "system.posix_acl_access", after.data(), 65536);
  const std::string content = set ? read_file(image) : "";
  fs::remove_all(folder);
  if (!set) GTEST_SKIP() << "no setfacl, or no ACLs on /dev/shm";
  ASSERT_GT(size, 8192);
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_EQ(content, "\x12\x34");
  ASSERT_EQ(size_after, size);
  EXPECT_TRUE(after.compare(0, static_cast<size_t>(size), before, 0, static_cast<size_t>(size)) ==
              0);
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

// Who may rename over an image in a sticky folder: the image's owner and the folder's owner (and
// root) replace it by a rename; anyone else who may write it copies over it in place.
TEST_F(CopyInPlace, OwnersReplaceTheImageByARename) {
  // geteuid stands for the user here; getuid tells who the test runs as.
  if (getuid() != 0) GTEST_SKIP() << "giving the folder or the image away needs root";
  const struct {
    const char* what;
    uid_t folder_owner;
    uid_t image_owner;
    bool renamed;
  } rows[] = {
      {"the user owns the folder", 4242, 0, true},
      {"the user owns the image", 0, 4242, true},
      {"the user owns neither", 0, 0, false},
  };
  write_file(path("dump.log"), "=12=34\n");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Made afresh: root may not open another user's file in a sticky folder to create it
    // (fs.protected_regular), as the last row left it.
    fs::remove(path("sf_image.bin"));
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    ASSERT_EQ(chown(path("sf_image.bin").c_str(), row.image_owner, 0), 0);
    ASSERT_EQ(chmod(path("sf_image.bin").c_str(), 0666), 0);
    ASSERT_EQ(chown(dir_.c_str(), row.folder_owner, 0), 0);
    struct stat before;
    ASSERT_EQ(stat(path("sf_image.bin").c_str(), &before), 0);
    calls.clear();
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
    EXPECT_EQ(status, STATUS_OK);
    EXPECT_EQ(calls.find("renameat aside sf_image.bin") != std::string::npos, row.renamed);
    struct stat after;
    ASSERT_EQ(stat(path("sf_image.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, row.renamed);
    EXPECT_EQ(read_file(path("sf_image.bin")), "\x12\x34");
  }
}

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

// On a file system without fallocate (EOPNOTSUPP: ext2, FUSE, older NFS), the room for the new
// image is made by writing before any byte of the older image changes: its blocks that read as
// zeros, which may be holes, and its growth. A disk that fills then, or that says so only at the
// flush (NFS, FUSE), fails the run with the older image whole at its own length.
TEST_F(CopyInPlace, RoomIsWrittenFirstWithoutFallocate) {
  std::string log, image;
  make_values_log(100000, &log, &image);
  const std::string shorter(40000, 'o');
  // One written block, then a hole to the new image's length.
  const std::string sparse = std::string(4096, 'o') + std::string(100000 - 4096, '\0');
  struct room_case {
    const char* what;
    const std::string& older;
    bool sparse;  // the older image's zeros are a hole
    // A tmpfs of this many KiB holds the older image, or 0 for the scratch folder: 160 KiB
    // holds the older image and the file aside, not the whole new image beside them.
    int disk_kib;
    std::map<std::string, int> failing;
    status_code status;
  } cases[] = {
      {"room enough", shorter, false, 0, {}, STATUS_OK},
      {"room enough beside a hole", sparse, true, 0, {}, STATUS_OK},
      {"the disk fills as the image grows", shorter, false, 160, {}, STATUS_WRITE_FAILED},
      {"the disk fills in a hole of the older image", sparse, true, 160, {}, STATUS_WRITE_FAILED},
      {"the disk says it is full only at the flush",
       shorter,
       false,
       0,
       {{"fdatasync sf_image.bin", ENOSPC}},
       STATUS_WRITE_FAILED},
  };
  write_file(path("dump.log"), log);
  int number = 0;
  for (const room_case& row : cases) {
    SCOPED_TRACE(row.what);
    std::string folder = path("room" + std::to_string(number++));
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    if (row.disk_kib > 0) {
      if (getuid() != 0) continue;  // mounting needs root
      const std::string size = "size=" + std::to_string(row.disk_kib) + "k";
      ASSERT_EQ(mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()), 0) << errno;
    }
    const std::string older_path = folder + "/sf_image.bin";
    if (row.sparse) {
      write_file(older_path, row.older.substr(0, 4096));
      ASSERT_EQ(truncate(older_path.c_str(), static_cast<off_t>(row.older.size())), 0);
    } else {
      write_file(older_path, row.older);
    }
    fallocate_error = EOPNOTSUPP;
    failing = row.failing;
    uint64_t count = UNTOUCHED;
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), older_path.c_str(), &count);
    fallocate_error = 0;
    failing.clear();
    EXPECT_EQ(status, row.status);
    EXPECT_TRUE(read_file(older_path) == (row.status == STATUS_OK ? image : row.older));
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "sf_image.bin");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    if (row.disk_kib > 0) {
      EXPECT_EQ(umount(folder.c_str()), 0);
    }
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

// A lock let go after a long wait is taken soon after: the pauses between the tries grow to a
// tenth of a second at most, so that a run in a queue of others goes on about as soon as the one
// before it is done. The stand-in clock lets the 5 seconds pass in a moment.
int lock_holder = -1;
void let_go_after_five_seconds() {
  if (fake_clock_moved_ns >= int64_t{5} * 1000 * 1000 * 1000) {
    close(lock_holder);
    return;
  }
  at_lock_try = let_go_after_five_seconds;
}

TEST_F(CopyInPlace, LockLetGoIsTakenSoon) {
  write_file(path("dump.log"), "=12=34\n");
  write_file(path("sf_image.bin"), OLDER_IMAGE);
  lock_holder = open(path("sf_image.bin").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock_holder, 0);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock_holder, F_OFD_SETLK, &whole), 0);
  fake_clock = true;
  fake_clock_moved_ns = 0;
  at_lock_try = let_go_after_five_seconds;
  const status_code status =
      convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
  fake_clock = false;
  at_lock_try = nullptr;
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_EQ(read_file(path("sf_image.bin")), "\x12\x34");
  const double waited = static_cast<double>(fake_clock_moved_ns) / 1e9;
  EXPECT_GE(waited, 5.0);
  EXPECT_LE(waited, 5.2) << "the lock was taken long after it was let go";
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
