// What a conversion reports beside its status: what makes an image doubtful although every byte
// of it was stored, and what a run left that it should not have. The file layer fills in its
// part of them, so they stand below both the converter and the layer.
#ifndef HALVEK_CONVERT_FILES_CONVERSION_FINDINGS_H_
#define HALVEK_CONVERT_FILES_CONVERSION_FINDINGS_H_

#include <cstddef>
#include <cstdint>

// Room for the name of a file written aside, with its terminator: the longest name of a file
// that Linux and Windows allow, 255 characters.
constexpr size_t ASIDE_NAME_ROOM = 256;

// What the conversion saw that makes an image doubtful although every byte of it was stored.
struct conversion_findings {
  // Values whose digit places held anything but "0"-"9" and "A"-"F" (a small letter, a blank, a
  // line end, a further "="), or that the end of the log cut off. Their bytes are in the image
  // all the same, such a character counting as the digit 0.
  uint64_t damaged_values;
  uint64_t first_damaged_line;  // the line of the first one's "=", counting from 1; 0 when none
  bool uniform;                 // the image has bytes, and every one of them is the same
  unsigned char uniform_byte;   // that byte, when `uniform`
  // Once a copy in place was flushed, the image's name led to another file: someone renamed a
  // file over it meanwhile, and the new image is not under that name.
  bool image_replaced;
  // The name, in the image's folder, of a file written aside that could not be removed once
  // the image was in place; empty when none is left.
  char aside_left[ASIDE_NAME_ROOM];
};

#endif  // HALVEK_CONVERT_FILES_CONVERSION_FINDINGS_H_
