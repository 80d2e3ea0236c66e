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

const naming_case WINDOWS_CASES[] = {
    {"C:\\dumps\\dump.log", "C:\\dumps", STATUS_DIR_FOUND, "C:\\dumps\\sf_image.bin"},
    {"C:\\dump.log", "C:", STATUS_DIR_FOUND, "C:\\sf_image.bin"},
    {"dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    {"", "", STATUS_NO_DIR, "sf_image.bin"},
    {"dumps\\a\\b.log", "dumps\\a", STATUS_DIR_FOUND, "dumps\\a\\sf_image.bin"},
    // a drive and a name only: the current folder of that drive, not of the current drive
    {"C:dump.log", "C:", STATUS_NO_DIR, "C:sf_image.bin"},
    {"z:dump.log", "z:", STATUS_NO_DIR, "z:sf_image.bin"},
    {"Z:logs\\a\\dump.log", "Z:logs\\a", STATUS_DIR_FOUND, "Z:logs\\a\\sf_image.bin"},
    // "/" separates folders as "\" does, alone or mixed with it
    {"C:/dumps/dump.log", "C:/dumps", STATUS_DIR_FOUND, "C:/dumps\\sf_image.bin"},
    {"C:\\dumps\\job1\\new/dump.log", "C:\\dumps\\job1\\new", STATUS_DIR_FOUND,
     "C:\\dumps\\job1\\new\\sf_image.bin"},
    {"C:/dumps\\dump.log", "C:/dumps", STATUS_DIR_FOUND, "C:/dumps\\sf_image.bin"},
    // a colon later in the path is no drive
    {"1:dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    {"ab:dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    // a trailing separator leaves all before it as the directory
    {"C:\\dumps\\", "C:\\dumps", STATUS_DIR_FOUND, "C:\\dumps\\sf_image.bin"},
    // a separator only in front gives an empty directory
    {"\\dump.log", "", STATUS_DIR_FOUND, "\\sf_image.bin"},
    // of two separators in a row only the last splits
    {"C:\\dumps\\\\dump.log", "C:\\dumps\\", STATUS_DIR_FOUND, "C:\\dumps\\\\sf_image.bin"},
    // UTF-8: the second byte of no character is a separator ("表" is E8 A1 A8, "ソ" E3 82 BD)
    {"Z:\\jp\\\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.log", "Z:\\jp", STATUS_DIR_FOUND,
     "Z:\\jp\\sf_image.bin"},
    {"\xE8\xA1\xA8\\\xE8\xA1\xA8.log", "\xE8\xA1\xA8", STATUS_DIR_FOUND,
     "\xE8\xA1\xA8\\sf_image.bin"},
};

const naming_case POSIX_CASES[] = {
    {"/home/u/logs/dump.log", "/home/u/logs", STATUS_DIR_FOUND, "/home/u/logs/sf_image.bin"},
    {"/dump.log", "", STATUS_DIR_FOUND, "/sf_image.bin"},
    {"dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    {"", "", STATUS_NO_DIR, "sf_image.bin"},
    {"logs/a/b.log", "logs/a", STATUS_DIR_FOUND, "logs/a/sf_image.bin"},
    // a backslash and a drive colon are ordinary file-name characters
    {"a\\b.log", "", STATUS_NO_DIR, "sf_image.bin"},
    {"C:dump.log", "", STATUS_NO_DIR, "sf_image.bin"},
    {"logs/C:\\x.log", "logs", STATUS_DIR_FOUND, "logs/sf_image.bin"},
    {"logs/", "logs", STATUS_DIR_FOUND, "logs/sf_image.bin"},
    {"logs//dump.log", "logs/", STATUS_DIR_FOUND, "logs//sf_image.bin"},
    {"/\xD0\x94\xD0\xB0\xD0\xBC\xD0\xBF/d.log", "/\xD0\x94\xD0\xB0\xD0\xBC\xD0\xBF",
     STATUS_DIR_FOUND, "/\xD0\x94\xD0\xB0\xD0\xBC\xD0\xBF/sf_image.bin"},
};

void expect_naming(const naming_case& row, const path_rules& rules) {
  const std::string context = std::string("log path \"") + row.log_path + "\"";
  char* directory = nullptr;
  const status_code status = split_directory_with(row.log_path, rules, &directory);
  ASSERT_NE(directory, nullptr) << context;
  char* image_path = make_image_path_with(status, directory, rules);
  ASSERT_NE(image_path, nullptr) << context;
  EXPECT_EQ(status, row.status) << context;
  EXPECT_EQ(std::string(directory), row.directory) << context;
  EXPECT_EQ(std::string(image_path), row.image_path) << context;
  std::free(image_path);
  std::free(directory);
}

TEST(PathNaming, WindowsPaths) {
  for (const naming_case& row : WINDOWS_CASES) expect_naming(row, WINDOWS_PATHS);
}

TEST(PathNaming, PosixPaths) {
  for (const naming_case& row : POSIX_CASES) expect_naming(row, POSIX_PATHS);
}

}  // namespace
