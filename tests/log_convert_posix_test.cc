// Faults that only a POSIX system lets a test bring about for real: links, a full device, a
// file-size limit and a file that opens but cannot be read.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "convert/log_convert.h"
#include "scratch.h"

namespace {

using LogConvertPosix = ScratchTest;

TEST_F(LogConvertPosix, LinkToTheLogIsRefusedAndTheLogKept) {
  namespace fs = std::filesystem;
  const std::string log = "=12=34\r\n";
  write_file(path("dump.log"), log);
  fs::create_hard_link(path("dump.log"), path("hard"));
  fs::create_symlink(path("dump.log"), path("soft"));
  for (const char* link : {"hard", "soft"}) {
    uint32_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), path(link).c_str(), &count),
              STATUS_SAME_FILE)
        << link;
    EXPECT_EQ(read_file(path("dump.log")), log) << link;
    EXPECT_EQ(count, UNTOUCHED) << link;
  }
}

// A full device: a short log fails only when the stream's buffer is flushed at the end, a long
// one already while it is written. Either way the run must not say it went fine.
TEST_F(LogConvertPosix, FullDeviceIsAWriteFailure) {
  for (size_t values : {4u, 200000u}) {
    std::string log, image;
    make_values_log(values, &log, &image);
    write_file(path("dump.log"), log);
    uint32_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), "/dev/full", &count),
              STATUS_WRITE_FAILED)
        << values << " values";
    EXPECT_EQ(count, UNTOUCHED) << values << " values";
  }
}

// Runs the conversion in a child process under a file-size limit of `limit` bytes and returns
// its status, or -1 when the child did not end normally (a file-size signal would kill it).
int convert_under_size_limit(const std::string& log_path, const std::string& image_path,
                             rlim_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    const struct rlimit size_limit = {limit, limit};
    setrlimit(RLIMIT_FSIZE, &size_limit);
    uint32_t count = UNTOUCHED;
    const status_code status = convert_log_to_image(log_path.c_str(), image_path.c_str(), &count);
    _exit(count == UNTOUCHED ? status : 100);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

TEST_F(LogConvertPosix, FileSizeLimitIsAWriteFailureThatKeepsTheBytesBefore) {
  struct limit_case {
    size_t values;
    rlim_t limit;
    const char* what;
  } cases[] = {
      {4, 2, "the third of four bytes fails"},
      {300000, 100000, "a limit in the middle of a long image"},
  };
  for (const limit_case& row : cases) {
    std::string log, image;
    make_values_log(row.values, &log, &image);
    write_file(path("dump.log"), log);
    EXPECT_EQ(convert_under_size_limit(path("dump.log"), path("sf_image.bin"), row.limit),
              STATUS_WRITE_FAILED)
        << row.what;
    EXPECT_TRUE(read_file(path("sf_image.bin")) == image.substr(0, row.limit)) << row.what;
  }
}

// /proc/self/mem opens like a file but reading its first page fails.
TEST_F(LogConvertPosix, ReadFailureIsToldApartFromTheEnd) {
  uint32_t count = UNTOUCHED;
  EXPECT_EQ(convert_log_to_image("/proc/self/mem", path("sf_image.bin").c_str(), &count),
            STATUS_INPUT_READ_FAILED);
  EXPECT_EQ(count, UNTOUCHED);
}

}  // namespace
