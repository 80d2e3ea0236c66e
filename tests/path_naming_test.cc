#include "console/path_naming.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct naming_case {
  const char* log_path;
  const char* directory;
  status_code status;
  const char* image_path;
};

// Written with the backslash as separator; the same table with "\" and "/" swapped holds for
// the "/" separator.
const naming_case NAMING_CASES[] = {
    {"C:\\dumps\\dump.log", "C:\\dumps", STATUS_DIR_FOUND, "C:\\dumps\\sf_image.bin"},
    {"C:\\dump.log", "C:", STATUS_DIR_FOUND, "C:\\sf_image.bin"},
    {"dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    {"C:dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    // the other separator is an ordinary character
    {"C:/dumps/dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    {"dumps\\a\\b.log", "dumps\\a", STATUS_DIR_FOUND, "dumps\\a\\sf_image.bin"},
    {"", "", STATUS_NO_DIR, "sf_image.bin"},
    // a trailing separator leaves all before it as the directory
    {"C:\\dumps\\", "C:\\dumps", STATUS_DIR_FOUND, "C:\\dumps\\sf_image.bin"},
    // a separator only in front gives an empty directory
    {"\\dump.log", "", STATUS_DIR_FOUND, "\\sf_image.bin"},
    // of two separators in a row only the last splits
    {"C:\\dumps\\\\dump.log", "C:\\dumps\\", STATUS_DIR_FOUND, "C:\\dumps\\\\sf_image.bin"},
};

std::string swap_separators(std::string text) {
  for (char& ch : text) {
    if (ch == '\\') {
      ch = '/';
    } else if (ch == '/') {
      ch = '\\';
    }
  }
  return text;
}

void expect_naming(const naming_case& row, char separator) {
  const bool slash = separator == '/';
  const std::string log_path = slash ? swap_separators(row.log_path) : row.log_path;
  const std::string context = "log path \"" + log_path + "\"";
  char* directory = nullptr;
  const status_code status = split_directory_at(log_path.c_str(), separator, &directory);
  ASSERT_NE(directory, nullptr) << context;
  char* image_path = make_image_path_at(status, directory, separator);
  ASSERT_NE(image_path, nullptr) << context;
  EXPECT_EQ(status, row.status) << context;
  EXPECT_EQ(directory, slash ? swap_separators(row.directory) : row.directory) << context;
  EXPECT_EQ(image_path, slash ? swap_separators(row.image_path) : row.image_path) << context;
  std::free(image_path);
  std::free(directory);
}

TEST(PathNaming, BackslashSeparator) {
  for (const naming_case& row : NAMING_CASES) expect_naming(row, '\\');
}

TEST(PathNaming, SlashSeparator) {
  for (const naming_case& row : NAMING_CASES) expect_naming(row, '/');
}

}  // namespace
