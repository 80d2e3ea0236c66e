// Stands in for the program's string allocation in a test build: the allocation whose number
// (counting from 1) HALVEK_FAIL_ALLOCATION gives comes back empty, as if memory had run out.
#include <cstdlib>

#include "common/string_alloc.h"

char* alloc_string(size_t length) {
  static int calls = 0;
  ++calls;
  const char* fail_at = std::getenv("HALVEK_FAIL_ALLOCATION");
  if (fail_at != nullptr && std::atoi(fail_at) == calls) return nullptr;
  return static_cast<char*>(std::calloc(length + 1, 1));
}
