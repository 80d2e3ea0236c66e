// Stands in for the program's string allocation in a test build: the allocation that
// HALVEK_FAIL_ALLOCATION names ("image-path") comes back empty, as if memory had run out.
#include <cstdlib>
#include <cstring>

#include "common/string_alloc.h"

namespace {

// The name of each allocation, as the tests give it.
const struct {
  allocation what;
  const char* name;
} NAMES[] = {
    {allocation::DIRECTORY, "directory"},       {allocation::IMAGE_PATH, "image-path"},
    {allocation::IMAGE_PLACE, "image-place"},   {allocation::BUFFERS, "buffers"},
    {allocation::ARGUMENTS, "arguments"},       {allocation::WIDE_PATH, "wide-path"},
    {allocation::FULL_PATH, "full-path"},       {allocation::LONG_PATH, "long-path"},
    {allocation::CONSOLE_TEXT, "console-text"},
};

bool is_failing(allocation what) {
  const char* failing = std::getenv("HALVEK_FAIL_ALLOCATION");
  if (failing == nullptr) return false;
  for (const auto& entry : NAMES) {
    if (entry.what == what) return std::strcmp(failing, entry.name) == 0;
  }
  std::abort();  // an allocation without a name here
}

}  // namespace

char* alloc_string(size_t length, allocation what) {
  if (is_failing(what)) return nullptr;
  return static_cast<char*>(std::calloc(length + 1, 1));
}
