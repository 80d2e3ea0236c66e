#include "convert/files/aside_name.h"

#include <cstring>

void make_aside_name(const char* image, uint32_t* seed, char* out) {
  static const char LETTERS[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  const size_t length = std::strlen(image);
  std::memcpy(out, image, length);
  out[length] = '.';
  for (size_t i = 1; i < UNIQUE_SUFFIX_LENGTH; ++i) {
    // xorshift: a different name each try, without the C library's shared random state.
    *seed ^= *seed << 13;
    *seed ^= *seed >> 17;
    *seed ^= *seed << 5;
    // Less 1 for the closing null, which would cut the name short if picked: indexes run 0 to 61.
    out[length + i] = LETTERS[*seed % (sizeof LETTERS - 1)];
  }
  // For "a.bin" the dot is at 5, the letters at 6 to 11, this at 12.
  out[length + UNIQUE_SUFFIX_LENGTH] = '\0';
}
