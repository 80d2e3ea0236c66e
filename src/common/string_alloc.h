// Where the path strings and the conversion's buffers get their memory. The program links
// string_alloc.cc; a test build can link a version that runs short, to show how it copes.
#ifndef HALVEK_COMMON_STRING_ALLOC_H_
#define HALVEK_COMMON_STRING_ALLOC_H_

#include <cstddef>

// Each allocation of the program that can fail, by name, so that a test fails the one it names
// whatever other allocations come before it.
enum class allocation {
  DIRECTORY,    // the log's folder, as the path naming splits it off
  IMAGE_PATH,   // the image's path beside the log
  IMAGE_PLACE,  // the file layer's hold on the image's folder, with room for the name aside
  BUFFERS,      // the conversion's buffers for the log's text and the image's bytes
  // Windows alone:
  ARGUMENTS,  // the program's arguments in UTF-8, and the list of them
  WIDE_PATH,  // a path in UTF-16 as it is spelt (or in capitals), the file aside's path
  FULL_PATH,  // the full form of a path, as the system makes it
  LONG_PATH,  // the extended-length form ("\\?\C:\...") of a long full path
};

// A new zero-filled string with room for `length` characters and the terminator, to be released
// with std::free; null when memory is short.
char* alloc_string(size_t length, allocation what);

#endif  // HALVEK_COMMON_STRING_ALLOC_H_
