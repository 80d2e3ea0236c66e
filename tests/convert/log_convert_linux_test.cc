// What only a POSIX system lets a test bring about for real: links, devices, FIFOs and sockets,
// a full filesystem, a file-size limit, a file that opens but cannot be read, the umask, a
// default ACL, owners, a FAT stick and paths near PATH_MAX; and what Linux counts of the bytes a
// run reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "convert/log_convert.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

using LogConvertPosix = ScratchTest;

const char OLDER_IMAGE[] = "an older image, which a failed run must leave whole";

TEST_F(LogConvertPosix, LinkToTheLogIsRefusedAndTheLogKept) {
  const std::string log = "=12=34\r\n";
  write_file(path("dump.log"), log);
  fs::create_hard_link(path("dump.log"), path("hard"));
  fs::create_symlink(path("dump.log"), path("soft"));
  for (const char* link : {"hard", "soft"}) {
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), path(link).c_str(), &count),
              STATUS_SAME_FILE)
        << link;
    EXPECT_EQ(read_file(path("dump.log")), log) << link;
    EXPECT_EQ(count, UNTOUCHED) << link;
  }
}

// Whatever is not a regular file is refused at once, without waiting and before the image is
// touched.
TEST_F(LogConvertPosix, LogThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = path("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  write_file(path("sf_image.bin"), OLDER_IMAGE);

  const std::string logs[] = {"/dev/zero", "/dev/null", path("fifo"), socket_path};
  for (const std::string& log : logs) {
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image(log.c_str(), path("sf_image.bin").c_str(), &count),
              STATUS_INPUT_OPEN_FAILED)
        << log;
    EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE) << log;
    EXPECT_EQ(count, UNTOUCHED) << log;
  }
  close(listener);
  EXPECT_EQ(names_in_folder(), "fifo sf_image.bin socket");
}

// A symbolic link named like the image is replaced itself; the file it pointed to, and the other
// names of a hard-linked image, keep the older content.
TEST_F(LogConvertPosix, LinkedImageBecomesANewFile) {
  write_file(path("dump.log"), "=5A\n");
  write_file(path("target"), OLDER_IMAGE);
  fs::create_symlink(path("target"), path("sf_image.bin"));
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr),
            STATUS_OK);
  EXPECT_FALSE(fs::is_symlink(path("sf_image.bin")));
  EXPECT_EQ(read_file(path("sf_image.bin")), "\x5A");
  EXPECT_EQ(read_file(path("target")), OLDER_IMAGE);

  fs::remove(path("sf_image.bin"));
  fs::create_hard_link(path("target"), path("sf_image.bin"));
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr),
            STATUS_OK);
  EXPECT_EQ(read_file(path("sf_image.bin")), "\x5A");
  EXPECT_EQ(read_file(path("target")), OLDER_IMAGE);
}

// The image gets what a plain new file gets, 0666 less the umask, although it is written aside.
TEST_F(LogConvertPosix, NewImageModeFollowsTheUmask) {
  write_file(path("dump.log"), "=5A\n");
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{0}}) {
    fs::remove(path("sf_image.bin"));  // a new image each time: a replaced one keeps its mode
    const mode_t before = umask(mask);
    const status_code status =
        convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr);
    umask(before);
    ASSERT_EQ(status, STATUS_OK);
    struct stat info;
    ASSERT_EQ(stat(path("sf_image.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
  }
}

// Runs the conversion in a child process set up as the program sets itself up (a file-size
// limit makes writes fail instead of ending the process), with a file-size limit of `limit`
// bytes. Returns its status, or -1 when the child did not end normally.
int convert_under_size_limit(const std::string& log_path, const std::string& image_path,
                             rlim_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const struct rlimit size_limit = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    uint64_t count = UNTOUCHED;
    const status_code status = convert_log_to_image(log_path.c_str(), image_path.c_str(), &count);
    _exit(count == UNTOUCHED ? status : 100);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

// A failure part-way leaves the older image whole and nothing else behind.
TEST_F(LogConvertPosix, FailedWriteKeepsTheOlderImage) {
  struct limit_case {
    size_t values;
    rlim_t limit;
    const char* what;
  } cases[] = {
      {4, 2, "the third of four bytes fails"},
      {1200000, 100000, "a limit in the middle of a long image"},
  };
  for (const limit_case& row : cases) {
    std::string log, image;
    make_values_log(row.values, &log, &image);
    write_file(path("dump.log"), log);
    write_file(path("sf_image.bin"), OLDER_IMAGE);
    EXPECT_EQ(convert_under_size_limit(path("dump.log"), path("sf_image.bin"), row.limit),
              STATUS_WRITE_FAILED)
        << row.what;
    EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE) << row.what;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
  }
}

// A filesystem too small for the image: the older image stays as it was.
TEST_F(LogConvertPosix, FullFilesystemKeepsTheOlderImage) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
  fs::create_directory(path("small"));
  ASSERT_EQ(mount("tmpfs", path("small").c_str(), "tmpfs", 0, "size=64k"), 0) << errno;
  std::string log, image;
  make_values_log(200000, &log, &image);
  write_file(path("dump.log"), log);
  write_file(path("small/sf_image.bin"), OLDER_IMAGE);
  uint64_t count = UNTOUCHED;
  EXPECT_EQ(
      convert_log_to_image(path("dump.log").c_str(), path("small/sf_image.bin").c_str(), &count),
      STATUS_WRITE_FAILED);
  EXPECT_EQ(read_file(path("small/sf_image.bin")), OLDER_IMAGE);
  EXPECT_EQ(count, UNTOUCHED);
  std::string left;
  for (const auto& entry : fs::directory_iterator(path("small"))) {
    left += entry.path().filename().string() + " ";
  }
  EXPECT_EQ(left, "sf_image.bin ");
  EXPECT_EQ(umount(path("small").c_str()), 0);
}

// /proc/self/mem opens like a file but reading its first page fails.
TEST_F(LogConvertPosix, ReadFailureIsToldApartFromTheEndAndKeepsTheOlderImage) {
  write_file(path("sf_image.bin"), OLDER_IMAGE);
  uint64_t count = UNTOUCHED;
  EXPECT_EQ(convert_log_to_image("/proc/self/mem", path("sf_image.bin").c_str(), &count),
            STATUS_INPUT_READ_FAILED);
  EXPECT_EQ(count, UNTOUCHED);
  EXPECT_EQ(read_file(path("sf_image.bin")), OLDER_IMAGE);
  EXPECT_EQ(names_in_folder(), "sf_image.bin");
}

// The bytes that this process has read from files so far, as Linux counts them.
bool bytes_read_so_far(uint64_t* bytes) {
  std::ifstream io("/proc/self/io");
  for (std::string field; io >> field;) {
    if (field == "rchar:") return static_cast<bool>(io >> *bytes);
  }
  return false;
}

// The log is read once, from start to end, also when the line of a damaged value near its end
// is wanted: a second reading would double the time of a long log, and could fail.
TEST_F(LogConvertPosix, LogIsReadOnceEvenWithDamageAtItsEnd) {
  std::string log;
  std::string image;
  make_values_log(600000, &log, &image);  // about 2.4 MB
  log[log.rfind('=') + 2] = 'x';
  image.back() = static_cast<char>(image.back() & 0xF0);
  write_file(path("dump.log"), log);
  uint64_t before = 0;
  ASSERT_TRUE(bytes_read_so_far(&before));
  conversion_findings findings = {};
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr,
                                 &findings),
            STATUS_OK);
  uint64_t after = 0;
  ASSERT_TRUE(bytes_read_so_far(&after));
  EXPECT_EQ(findings.damaged_values, 1u);
  EXPECT_EQ(findings.first_damaged_line, 600000u / 16);
  // The log once, and what reading /proc/self/io itself takes.
  EXPECT_GE(after - before, log.size());
  EXPECT_LT(after - before, log.size() + 65536);
  EXPECT_EQ(read_file(path("sf_image.bin")), image);
}

// Whether `program` can be run from here.
bool have_program(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

// The access ACL of `path` as the system keeps it, or "none".
std::string access_acl(const std::string& path) {
  char value[512];
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  return size < 0 ? std::string("none") : std::string(value, static_cast<size_t>(size));
}

// A new image gets the rights that a plain create gives a new file in its folder; a replaced one
// takes the mode, owner, group and access ACL of the older image.
TEST_F(LogConvertPosix, ImageRightsAreThoseOfAPlainCreateOrOfTheOlderImage) {
  const uid_t nobody = 65534;
  struct rights_case {
    const char* what;
    mode_t mask;
    bool default_acl;       // the folder has a default ACL (setfacl -d)
    mode_t older;           // the mode of an older image, or 0 for none
    uid_t older_owner;      // its owner and group, another user's; 0 for this user's own
    const char* older_acl;  // what setfacl -m gives the older image, or null
  } cases[] = {
      {"a new image under umask 022", 022, false, 0, 0, nullptr},
      {"a new image under umask 077", 077, false, 0, 0, nullptr},
      {"a new image in a folder with a default ACL", 022, true, 0, 0, nullptr},
      {"a 0600 image stays 0600", 022, false, 0600, 0, nullptr},
      {"a 0664 image under umask 077 stays 0664", 077, false, 0664, 0, nullptr},
      {"another user's image, replaced by root, stays theirs", 022, false, 0640, nobody, nullptr},
      // a new content never takes over set-user-ID or set-group-ID
      {"a 6755 image becomes 0755", 022, false, 06755, 0, nullptr},
      // the group's own rights are the ACL's, not the mode's group bits (the mask)
      {"an image with an ACL keeps it, and its group kept out", 022, false, 0660, 0,
       "u:nobody:rw,g::-,m::rw"},
  };
  // The owner and group an older image is given: another user's, or this user's own (0).
  const auto owner_of = [](const rights_case& row) {
    return row.older_owner != 0 ? static_cast<uid_t>(row.older_owner) : geteuid();
  };
  const auto group_of = [](const rights_case& row) {
    return row.older_owner != 0 ? static_cast<gid_t>(row.older_owner) : getegid();
  };
  int number = 0;
  std::string need_root;
  for (const rights_case& row : cases) {
    // Giving a file away needs root.
    if (row.older_owner != 0 && geteuid() != 0) {
      need_root += std::string(need_root.empty() ? "" : "; ") + row.what;
      continue;
    }
    const std::string folder = path("f" + std::to_string(number++));
    fs::create_directory(folder);
    if (row.default_acl) {
      if (!have_program("setfacl")) {
        ADD_FAILURE() << "setfacl (Debian's acl) is needed for: " << row.what;
        continue;
      }
      ASSERT_EQ(std::system(("setfacl -d -m u:daemon:rw,g::r,o::-,m::rw " + folder).c_str()), 0);
    }
    write_file(folder + "/dump.log", "=5A\n");
    const std::string image = folder + "/sf_image.bin";
    const mode_t before = umask(row.mask);
    if (row.older != 0) {
      write_file(image, OLDER_IMAGE);
      // chown first: it clears set-user-ID and set-group-ID
      ASSERT_EQ(chown(image.c_str(), owner_of(row), group_of(row)), 0);
      ASSERT_EQ(chmod(image.c_str(), row.older), 0);
    }
    if (row.older_acl != nullptr) {
      if (!have_program("setfacl")) {
        ADD_FAILURE() << "setfacl (Debian's acl) is needed for: " << row.what;
        continue;
      }
      ASSERT_EQ(std::system(("setfacl -m " + std::string(row.older_acl) + " " + image).c_str()), 0);
    }
    const std::string older_acl = access_acl(image);
    // What a plain create gives in that folder, under that umask.
    const std::string plain = folder + "/plain";
    const int made = open(plain.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    close(made);
    const status_code status =
        convert_log_to_image((folder + "/dump.log").c_str(), image.c_str(), nullptr);
    umask(before);
    ASSERT_EQ(status, STATUS_OK) << row.what;
    struct stat got;
    struct stat expected;
    ASSERT_EQ(stat(image.c_str(), &got), 0);
    ASSERT_EQ(stat(plain.c_str(), &expected), 0);
    EXPECT_EQ(read_file(image), "\x5A") << row.what;
    if (row.older == 0) {
      EXPECT_EQ(got.st_mode & 07777, expected.st_mode & 07777) << std::oct << row.what;
      EXPECT_EQ(access_acl(image), access_acl(plain)) << row.what;
      EXPECT_EQ(got.st_uid, geteuid()) << row.what;
    } else {
      EXPECT_EQ(got.st_mode & 07777, row.older & 01777) << std::oct << row.what;
      EXPECT_EQ(got.st_uid, owner_of(row)) << row.what;
      EXPECT_EQ(got.st_gid, group_of(row)) << row.what;
      EXPECT_EQ(access_acl(image), older_acl) << row.what;
    }
  }
  if (!need_root.empty()) GTEST_SKIP() << "these rows need root: " << need_root;
}

// A FAT stick as a FUSE driver mounts it: it holds no owner and no mode, and refuses chmod and
// chown with ENOSYS. A new image and a replaced one are written there all the same.
TEST_F(LogConvertPosix, FatStickTakesTheImage) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  if (!have_program("mkfs.vfat") || !have_program("fusefat")) {
    GTEST_SKIP() << "needs mkfs.vfat (dosfstools) and fusefat";
  }
  const std::string disk = path("fat.img");
  const std::string stick = path("stick");
  fs::create_directory(stick);
  // The stick is let go however the test ends; it can be only once the run has closed its files.
  struct unmount_at_end {
    std::string folder;
    ~unmount_at_end() {
      EXPECT_EQ(std::system(("fusermount -u " + folder + " 2>/dev/null").c_str()), 0);
    }
  } unmount{stick};
  ASSERT_EQ(std::system(("truncate -s 4M " + disk + " && mkfs.vfat " + disk + " >/dev/null && " +
                         "fusefat -o rw+ " + disk + " " + stick + " >/dev/null 2>&1")
                            .c_str()),
            0);
  std::string log, image;
  make_values_log(65536, &log, &image);
  write_file(stick + "/dump.log", log);
  for (const char* what : {"a new image", "the image replaced"}) {
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image((stick + "/dump.log").c_str(), (stick + "/sf_image.bin").c_str(),
                                   &count),
              STATUS_OK)
        << what;
    EXPECT_EQ(count, image.size()) << what;
    EXPECT_TRUE(read_file(stick + "/sf_image.bin") == image) << what;
  }
  std::string left;
  for (const auto& entry : fs::directory_iterator(stick))
    left += entry.path().filename().string() + " ";
  EXPECT_TRUE(left == "dump.log sf_image.bin " || left == "sf_image.bin dump.log ") << left;
}

// Names are made inside the image's folder, so that a file aside fits wherever the image
// itself does: here image paths just under PATH_MAX.
TEST_F(LogConvertPosix, ImagePathJustUnderPathMax) {
  for (const size_t length : {size_t{4089}, size_t{4092}, size_t{PATH_MAX - 1}}) {
    std::string folder = path("l" + std::to_string(length));
    const size_t folder_length = length - std::strlen("/sf_image.bin");
    while (folder.size() < folder_length) {
      const size_t need = folder_length - folder.size();
      folder += "/" + std::string(need > 201 ? 150 : need - 1, 'd');
    }
    ASSERT_EQ(folder.size(), folder_length);
    fs::create_directories(folder);
    write_file(folder + "/d.log", "=12=34\n");
    write_file(folder + "/sf_image.bin", OLDER_IMAGE);
    const std::string image = folder + "/sf_image.bin";
    ASSERT_EQ(image.size(), length);
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image((folder + "/d.log").c_str(), image.c_str(), &count), STATUS_OK)
        << length;
    EXPECT_EQ(read_file(image), "\x12\x34") << length;
    EXPECT_EQ(count, 2u) << length;
  }
}

// An image path beyond PATH_MAX in a folder that is not: the image is still found to be the log
// itself, here through a hard link, and the log is kept.
TEST_F(LogConvertPosix, SameFileFoundBeyondPathMax) {
  std::string folder = path("long");
  while (folder.size() < PATH_MAX - 10) folder += "/" + std::string(150, 'd');
  folder.resize(PATH_MAX - 10);
  fs::create_directories(folder);
  const std::string log = folder + "/a";
  write_file(log, "=11=22=33");
  const int at = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  ASSERT_EQ(linkat(at, "a", at, "sf_image.bin", 0), 0);  // the whole path is too long for link()
  close(at);
  const std::string image = folder + "/sf_image.bin";
  ASSERT_GE(image.size(), size_t{PATH_MAX});
  uint64_t count = UNTOUCHED;
  EXPECT_EQ(convert_log_to_image(log.c_str(), image.c_str(), &count), STATUS_SAME_FILE);
  EXPECT_EQ(read_file(log), "=11=22=33");
  EXPECT_EQ(count, UNTOUCHED);
}

// What is named like the image but is no regular file is judged without opening it, and stays
// as it was: opening a FIFO's writing end would hand a reader waiting there an end of file.
TEST_F(LogConvertPosix, ImageThatIsNoRegularFileStaysAsItWas) {
  write_file(path("dump.log"), "=12\n");
  struct odd_case {
    const char* what;
    mode_t type;
  } cases[] = {
      {"a FIFO with a reader", S_IFIFO},
      {"a socket", S_IFSOCK},
      {"a character device (as /dev/null)", S_IFCHR},
  };
  std::string need_root;
  for (const odd_case& row : cases) {
    // Making a device needs root.
    if (row.type == S_IFCHR && geteuid() != 0) {
      need_root += row.what;
      continue;
    }
    const std::string image = path("sf_image.bin");
    fs::remove(image);
    int reader = -1;
    int listener = -1;
    if (row.type == S_IFIFO) {
      ASSERT_EQ(mkfifo(image.c_str(), 0666), 0);
      reader = open(image.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(reader, 0);
    } else if (row.type == S_IFSOCK) {
      listener = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      ASSERT_LT(image.size(), sizeof address.sun_path);
      std::strcpy(address.sun_path, image.c_str());
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
      ASSERT_EQ(mknod(image.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), image.c_str(), &count),
              STATUS_OUTPUT_OPEN_FAILED)
        << row.what;
    EXPECT_EQ(count, UNTOUCHED) << row.what;
    struct stat info;
    ASSERT_EQ(lstat(image.c_str(), &info), 0) << row.what;
    EXPECT_EQ(info.st_mode & S_IFMT, row.type) << row.what;
    EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin") << row.what;
    if (reader >= 0) {
      // No writer came and went: the reader sees no hang-up.
      pollfd waiting = {reader, POLLIN, 0};
      EXPECT_EQ(poll(&waiting, 1, 0), 0) << row.what;
      close(reader);
    }
    if (listener >= 0) close(listener);
  }
  if (!need_root.empty()) GTEST_SKIP() << "this row needs root: " << need_root;
}

}  // namespace
