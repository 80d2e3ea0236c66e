// A log of 2 GiB or more, which a 32-bit system describes only with 64-bit file offsets. The file
// is sparse: a few values, then a hole that reads as zeros, in which there is no value.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "convert/log_convert.h"
#include "scratch.h"

namespace {

using LargeLog = ScratchTest;

// Past what a signed 32-bit offset can give.
constexpr int64_t LARGE_LOG_SIZE = (int64_t{1} << 31) + (int64_t{1} << 16);

TEST_F(LargeLog, LogPastTwoGibibytesConvertsAsItsValues) {
  write_file(path("dump.log"), "=12=34\r\n");
  // ftruncate64 whatever off_t is, so that the file exists even where the converter fails.
  const int fd = open(path("dump.log").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate64(fd, LARGE_LOG_SIZE), 0);
  ASSERT_EQ(close(fd), 0);
  uint64_t count = UNTOUCHED;
  const status_code status =
      convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count);
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_EQ(read_file(path("sf_image.bin")), "\x12\x34");
  EXPECT_EQ(count, 2u);
}

}  // namespace
