// What only a POSIX system lets a test bring about for real: links, devices, FIFOs and sockets,
// a full filesystem, a file-size limit, a file that opens but cannot be read, and the umask.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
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

}  // namespace
