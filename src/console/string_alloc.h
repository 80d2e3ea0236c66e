// Where the path strings get their memory. The program links string_alloc.cc; a test build can
// link a version that runs short, to show how the program copes.
#ifndef HALVEK_CONSOLE_STRING_ALLOC_H_
#define HALVEK_CONSOLE_STRING_ALLOC_H_

#include <cstddef>

// A new zero-filled string with room for `length` characters and the terminator, to be released
// with std::free; null when memory is short.
char* alloc_string(size_t length);

#endif  // HALVEK_CONSOLE_STRING_ALLOC_H_
