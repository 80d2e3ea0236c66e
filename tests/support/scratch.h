// A fresh folder for one test, removed with everything in it when the test ends, and small
// helpers to put files there and read them back.
#ifndef HALVEK_TESTS_SUPPORT_SCRATCH_H_
#define HALVEK_TESTS_SUPPORT_SCRATCH_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "log_text.h"

// A byte count that the converter must leave as it was on any failure.
constexpr uint64_t UNTOUCHED = 0xDEADBEEFCAFEF00D;

class ScratchTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The path of `name` inside the scratch folder, as a string for the converter.
  std::string path(const std::string& name) const;

  // The names in the scratch folder, sorted, with a blank between them: what a run left there.
  std::string names_in_folder() const;

  std::filesystem::path dir_;
};

// Writes `content` to `path` byte for byte, replacing what was there.
void write_file(const std::string& path, const std::string& content);

// The bytes of the file at `path`; fails the test when it cannot be read.
std::string read_file(const std::string& path);

#endif  // HALVEK_TESTS_SUPPORT_SCRATCH_H_
