/*
 * Gives a test its own temporary folder: gtest runs SetUp before the test body and TearDown after
 * it, and the path helpers rely on the dir_ set there. The free functions take full paths and
 * report failures through gtest.
 */
#include "scratch.h"

#include <fstream>
#include <iterator>
#include <random>
#include <set>

void ScratchTest::SetUp() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::random_device random;
  // The random suffix keeps parallel runs of one test apart.
  dir_ = std::filesystem::temp_directory_path() /
         ("halvek-" + std::string(test->name()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(dir_);
}

void ScratchTest::TearDown() {
  std::error_code ignored;
  // The error_code overload reports a failed removal without throwing.
  std::filesystem::remove_all(dir_, ignored);
}

std::string ScratchTest::path(const std::string& name) const {
  return (dir_ / name).string();
}

std::string ScratchTest::names_in_folder() const {
  // Directory order is unspecified, so the set sorts: files b and a give "a b".
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    names.insert(entry.path().filename().string());
  }
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : " ") + name;
  return listed;
}

void write_file(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // ASSERT_TRUE needs a void function; here a failed open is recorded and an empty string
  // returned.
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
