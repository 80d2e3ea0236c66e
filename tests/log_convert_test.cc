/*
 * Runs convert_log_to_image on real files in a scratch folder and checks the returned status
 * together with what is on disk and the count stored through the last argument. The first tests
 * cover conversions that succeed, from the shared table of small logs up to one of several
 * megabytes. The rest cover refusals, where the count must keep the value set before the call and
 * files already there must keep their content.
 */
#include "convert/log_convert.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "edge_cases.h"
#include "scratch.h"

namespace {

using LogConvert = ScratchTest;

TEST_F(LogConvert, EdgeCasesThroughFiles) {
  for (const edge_case& row : EDGE_CASES) {
    // Every row uses the same two names, so from the second row on an image is already there and
    // has to be replaced.
    write_file(path("dump.log"), row.log);
    uint64_t count = UNTOUCHED;
    ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count),
              STATUS_OK)
        << row.what;
    EXPECT_EQ(read_file(path("sf_image.bin")), row.image) << row.what;
    EXPECT_EQ(count, row.image.size()) << row.what;
  }
}

// A log many times larger than one read of the converter, and an image larger than one write,
// so that values are cut by the ends of the reads and bytes gather across them.
TEST_F(LogConvert, LongLogKeepsEveryByte) {
  std::string log;
  std::string image;
  // 75000 lines of 60 characters (a 10-character address, 16 values of 3, CR LF) make a log of
  // 4500000 characters and an image of 1200000 bytes.
  make_values_log(1200000, &log, &image);
  write_file(path("dump.log"), log);
  uint64_t count = 0;
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count),
            STATUS_OK);
  EXPECT_EQ(count, image.size());
  EXPECT_EQ(read_file(path("sf_image.bin")), image);
  // The exact listing also fails if a working file is left beside the two.
  EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
}

TEST_F(LogConvert, NullCountIsAllowed) {
  write_file(path("dump.log"), "=12=34\n");
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr),
            STATUS_OK);
  EXPECT_EQ(read_file(path("sf_image.bin")), "\x12\x34");
}

TEST_F(LogConvert, ExistingImageIsReplaced) {
  write_file(path("dump.log"), "=12\n");
  // The old content has 25 bytes and the new image 1, so writing over it without cutting the file
  // would leave 24 old bytes behind.
  write_file(path("sf_image.bin"), "an older and longer image");
  uint64_t count = 0;
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count),
            STATUS_OK);
  EXPECT_EQ(read_file(path("sf_image.bin")), "\x12");
  EXPECT_EQ(count, 1u);
}

TEST_F(LogConvert, MissingLogTouchesNoImage) {
  uint64_t count = UNTOUCHED;
  EXPECT_EQ(convert_log_to_image(path("absent.log").c_str(), path("sf_image.bin").c_str(), &count),
            STATUS_INPUT_OPEN_FAILED);
  // An empty image would look like the good result of an empty log.
  EXPECT_FALSE(std::filesystem::exists(path("sf_image.bin")));
  EXPECT_EQ(count, UNTOUCHED);
}

TEST_F(LogConvert, FolderAsLogIsAnOpenFailureAndLeavesTheImage) {
  // On POSIX systems a folder can be opened for reading and only the read fails, yet the status
  // must still be the open failure.
  std::filesystem::create_directory(path("logs"));
  write_file(path("sf_image.bin"), "kept");
  uint64_t count = UNTOUCHED;
  EXPECT_EQ(convert_log_to_image(path("logs").c_str(), path("sf_image.bin").c_str(), &count),
            STATUS_INPUT_OPEN_FAILED);
  EXPECT_EQ(read_file(path("sf_image.bin")), "kept");
  EXPECT_EQ(count, UNTOUCHED);
}

TEST_F(LogConvert, FolderAsImageIsAnOutputOpenFailureAndStaysAsItWas) {
  write_file(path("dump.log"), "=12\n");
  std::filesystem::create_directory(path("sf_image.bin"));
  write_file(path("sf_image.bin/inside"), "kept");
  uint64_t count = UNTOUCHED;
  EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count),
            STATUS_OUTPUT_OPEN_FAILED);
  EXPECT_EQ(read_file(path("sf_image.bin/inside")), "kept");
  EXPECT_EQ(names_in_folder(), "dump.log sf_image.bin");
  EXPECT_EQ(count, UNTOUCHED);
}

TEST_F(LogConvert, ImageInMissingFolderIsAnOutputOpenFailure) {
  write_file(path("dump.log"), "=12\n");
  uint64_t count = UNTOUCHED;
  EXPECT_EQ(
      convert_log_to_image(path("dump.log").c_str(), path("none/sf_image.bin").c_str(), &count),
      STATUS_OUTPUT_OPEN_FAILED);
  EXPECT_EQ(count, UNTOUCHED);
}

// The image path reaches the log itself: the log must come through untouched, however the two
// paths are spelled.
TEST_F(LogConvert, SameFileIsRefusedAndTheLogKept) {
  const std::string log = "=12=34\r\n";
  write_file(path("sf_image.bin"), log);
  // The second spelling leaves the scratch folder and comes back by its name, so comparing the
  // paths as text would not find the match.
  const std::string spellings[] = {
      path("sf_image.bin"),                                      // the very same path
      path("../" + dir_.filename().string() + "/sf_image.bin"),  // another way to the same file
  };
  for (const std::string& image_path : spellings) {
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image(path("sf_image.bin").c_str(), image_path.c_str(), &count),
              STATUS_SAME_FILE)
        << image_path;
    // Opening the image for writing before the check would have emptied the log.
    EXPECT_EQ(read_file(path("sf_image.bin")), log) << image_path;
    EXPECT_EQ(count, UNTOUCHED);
  }
}

}  // namespace
