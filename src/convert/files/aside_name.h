// The names of the files written aside, the same on every system: the image's name, "." and six
// letters or digits (sf_image.bin.Ab3xQz).
#ifndef HALVEK_CONVERT_FILES_ASIDE_NAME_H_
#define HALVEK_CONVERT_FILES_ASIDE_NAME_H_

#include <cstddef>
#include <cstdint>

// The length of the suffix after the image's name: "." and six characters.
constexpr size_t UNIQUE_SUFFIX_LENGTH = 7;

// Writes the next name aside for `image` to `out`, which has room for the length of `image`,
// UNIQUE_SUFFIX_LENGTH and the terminator. `*seed`
// drives the letters and moves on with each name; it must never be 0, which would stay 0.
void make_aside_name(const char* image, uint32_t* seed, char* out);

#endif  // HALVEK_CONVERT_FILES_ASIDE_NAME_H_
