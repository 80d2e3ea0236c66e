// Where the path strings and the conversion's buffers get their memory. The program links
// string_alloc.cc; a test build can link a version that runs short, to show how it copes.
#ifndef HALVEK_COMMON_STRING_ALLOC_H_
#define HALVEK_COMMON_STRING_ALLOC_H_

#include <cstddef>

// A new zero-filled string with room for `length` characters and the terminator, to be released
// with std::free; null when memory is short.
char* alloc_string(size_t length);

#endif  // HALVEK_COMMON_STRING_ALLOC_H_
