#include "convert/log_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "edge_cases.h"
#include "scratch.h"
#include "wide_log.h"

namespace {

class LogConvert : public ScratchTest {
 protected:
  // Converts `log`, written to dump.log, and checks the image, its count and the damage found.
  void expect_converted(const std::string& log, const std::string& image, uint64_t damaged,
                        uint64_t first_line, const char* what) {
    write_file(path("dump.log"), log);
    uint64_t count = UNTOUCHED;
    conversion_findings findings = {};
    ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count,
                                   &findings),
              STATUS_OK)
        << what;
    const std::string made = read_file(path("sf_image.bin"));
    EXPECT_EQ(made.size(), image.size()) << what;
    const auto differ = std::mismatch(made.begin(), made.end(), image.begin(), image.end());
    EXPECT_TRUE(differ.first == made.end() && differ.second == image.end())
        << what << ": the image differs from byte " << (differ.first - made.begin()) << " on";
    EXPECT_EQ(count, image.size()) << what;
    EXPECT_EQ(findings.damaged_values, damaged) << what;
    EXPECT_EQ(findings.first_damaged_line, first_line) << what;
  }
};

TEST_F(LogConvert, EdgeCasesThroughFiles) {
  for (const edge_case& row : EDGE_CASES) {
    expect_converted(row.log, row.image, row.damaged, row.first_line, row.what);
  }
}

// The line of the first damaged value is counted while the log is read: here well beyond one
// read of the converter, after lines of all three kinds of line end.
TEST_F(LogConvert, FirstDamagedLineFarIntoALongLog) {
  const std::string header = "header\rline\nline\r\n";  // three lines
  std::string log = header;
  std::string image;
  make_values_log(1200000, &log, &image);  // lines of 60 characters: address, 16 values, CR LF
  const size_t mark = log.find('=', log.size() / 2);
  log[mark + 1] = 'g';
  log += "=1";  // cut off by the end
  write_file(path("dump.log"), log);
  uint64_t count = 0;
  conversion_findings findings = {};
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count,
                                 &findings),
            STATUS_OK);
  EXPECT_EQ(count, 1200000u);
  EXPECT_EQ(findings.damaged_values, 2u);
  EXPECT_EQ(findings.first_damaged_line, 4 + (mark - header.size()) / 60);
}

// A log as each way of saving it on Windows leaves it gives the image of its one-byte twin,
// with nothing doubtful about it; a damaged value in it is told on its line. The logs are longer
// than one read, so that code units and pairs are cut by the ends of the reads.
TEST_F(LogConvert, LogsAsWindowsSavesThemGiveTheImageOfTheirText) {
  const std::u32string prompt = U"C:\\Users\\\u0418\u0432\u0430\u043D>P_K_dovrin.cmd\r\n";
  std::string log;
  std::string image;
  make_values_log(65536, &log, &image);
  const std::u32string text = prompt + widened(log) + U"\U0001F600\r\n";
  std::u32string damaged = text;
  damaged[prompt.size() + 98 * 60 + 11] = U'\u0436';  // a digit on line 100
  const struct {
    const char* what;
    std::string bytes;
    uint64_t damaged;
    uint64_t first_line;
  } rows[] = {
      {"PowerShell's > and Notepad's Unicode: UTF-16 LE with its mark",
       encode_wide(text, log_encoding::UTF16_LE), 0, 0},
      {"Notepad's Unicode big endian: UTF-16 BE with its mark",
       encode_wide(text, log_encoding::UTF16_BE), 0, 0},
      {"cmd /u: UTF-16 LE without a mark", encode_wide(text, log_encoding::UTF16_LE, false), 0, 0},
      {"PowerShell's -Encoding UTF32: UTF-32 LE with its mark",
       encode_wide(text, log_encoding::UTF32_LE), 0, 0},
      {"UTF-32 LE without a mark", encode_wide(text, log_encoding::UTF32_LE, false), 0, 0},
      {"UTF-8 with its mark",
       std::string("\xEF\xBB\xBF"
                   "C:\\Users\\\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD>\r\n") +
           log,
       0, 0},
      {"UTF-16 LE with a damaged value on line 100", encode_wide(damaged, log_encoding::UTF16_LE),
       1, 100},
  };
  std::string damaged_image = image;
  damaged_image[98 * 16] = static_cast<char>(image[98 * 16] & 0x0F);
  for (const auto& row : rows) {
    expect_converted(row.bytes, row.damaged > 0 ? damaged_image : image, row.damaged,
                     row.first_line, row.what);
  }
}

// Whether every byte of the image is the same, also across the converter's writes.
TEST_F(LogConvert, UniformImagesAreFound) {
  const size_t long_size = 1200000;  // more than one write of the converter
  std::string last_differs(long_size, '\xFF');
  last_differs.back() = '\xFE';
  const struct {
    const char* what;
    std::string image;
    bool uniform;
  } rows[] = {
      {"an empty image is not", "", false},
      {"one byte is", "\x5A", true},
      {"a flash of FF", std::string(65536, '\xFF'), true},
      {"a flash of 00", std::string(65536, '\0'), true},
      {"a long flash of 00", std::string(long_size, '\0'), true},
      {"the first byte differs", "\x01" + std::string(65535, '\0'), false},
      {"the last byte, after the first write, differs", last_differs, false},
      // each write's piece uniform, but not with the other
      {"a megabyte of FF, then one of 00",
       std::string(1 << 20, '\xFF') + std::string(1 << 20, '\0'), false},
  };
  for (const auto& row : rows) {
    std::string log;
    for (char byte : row.image) append_value(&log, static_cast<unsigned char>(byte));
    write_file(path("dump.log"), log);
    conversion_findings findings = {};
    ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), nullptr,
                                   &findings),
              STATUS_OK)
        << row.what;
    EXPECT_EQ(findings.uniform, row.uniform) << row.what;
    if (row.uniform) {
      EXPECT_EQ(findings.uniform_byte, static_cast<unsigned char>(row.image[0])) << row.what;
    }
    EXPECT_EQ(findings.damaged_values, 0u) << row.what;
  }
}

// A log many times larger than one read of the converter, and an image larger than one write,
// so that values are cut by the ends of the reads and bytes gather across them.
TEST_F(LogConvert, LongLogKeepsEveryByte) {
  std::string log;
  std::string image;
  make_values_log(1200000, &log, &image);
  write_file(path("dump.log"), log);
  uint64_t count = 0;
  ASSERT_EQ(convert_log_to_image(path("dump.log").c_str(), path("sf_image.bin").c_str(), &count),
            STATUS_OK);
  EXPECT_EQ(count, image.size());
  EXPECT_EQ(read_file(path("sf_image.bin")), image);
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
  EXPECT_FALSE(std::filesystem::exists(path("sf_image.bin")));
  EXPECT_EQ(count, UNTOUCHED);
}

TEST_F(LogConvert, FolderAsLogIsAnOpenFailureAndLeavesTheImage) {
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
  // The findings of a run that fails before any work are stored too: empty.
  conversion_findings findings;
  std::memset(&findings, 0x5A, sizeof findings);
  EXPECT_EQ(convert_log_to_image(path("dump.log").c_str(), path("none/sf_image.bin").c_str(),
                                 &count, &findings),
            STATUS_OUTPUT_OPEN_FAILED);
  EXPECT_EQ(count, UNTOUCHED);
  EXPECT_EQ(findings.damaged_values, 0u);
  EXPECT_EQ(findings.first_damaged_line, 0u);
  EXPECT_FALSE(findings.uniform);
  EXPECT_FALSE(findings.image_replaced);
  EXPECT_STREQ(findings.aside_left, "");
}

// The image path reaches the log itself: the log must come through untouched, however the two
// paths are spelled.
TEST_F(LogConvert, SameFileIsRefusedAndTheLogKept) {
  const std::string log = "=12=34\r\n";
  write_file(path("sf_image.bin"), log);
  const std::string spellings[] = {
      path("sf_image.bin"),                                      // the very same path
      path("../" + dir_.filename().string() + "/sf_image.bin"),  // another way to the same file
  };
  for (const std::string& image_path : spellings) {
    uint64_t count = UNTOUCHED;
    EXPECT_EQ(convert_log_to_image(path("sf_image.bin").c_str(), image_path.c_str(), &count),
              STATUS_SAME_FILE)
        << image_path;
    EXPECT_EQ(read_file(path("sf_image.bin")), log) << image_path;
    EXPECT_EQ(count, UNTOUCHED);
  }
}

}  // namespace
