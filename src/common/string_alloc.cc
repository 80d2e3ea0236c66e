#include "common/string_alloc.h"

#include <cstdlib>

char* alloc_string(size_t length, allocation) {
  return static_cast<char*>(std::calloc(length + 1, 1));
}
