// Stands in for the program's string allocation in a test build: the allocation that
// HALVEK_FAIL_ALLOCATION names ("image-path") comes back empty, as if memory had run out.
#include <cstdlib>
#include <cstring>

#include "common/string_alloc.h"

namespace {

// The name of each allocation, as the tests give it.
const char* name_of(allocation what) {
  switch (what) {
    case allocation::DIRECTORY:
      return "directory";
    case allocation::IMAGE_PATH:
      return "image-path";
    case allocation::IMAGE_PLACE:
      return "image-place";
    case allocation::BUFFERS:
      return "buffers";
    case allocation::ARGUMENTS:
      return "arguments";
    case allocation::WIDE_PATH:
      return "wide-path";
    case allocation::CONSOLE_TEXT:
      return "console-text";
  }
  std::abort();  // an allocation is one of the above
}

}  // namespace

char* alloc_string(size_t length, allocation what) {
  const char* failing = std::getenv("HALVEK_FAIL_ALLOCATION");
  if (failing != nullptr && std::strcmp(failing, name_of(what)) == 0) return nullptr;
  return static_cast<char*>(std::calloc(length + 1, 1));
}
