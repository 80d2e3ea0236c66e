// Text at the Windows edge: the program works on UTF-8 and Windows speaks UTF-16. Written for any
// system, so that the conversions are tested wherever the tests run. Each conversion writes into
// room that the caller has made (utf8_room, utf16_room) and allocates nothing.
#ifndef HALVEK_SYSTEM_WIDE_TEXT_H_
#define HALVEK_SYSTEM_WIDE_TEXT_H_

#include <cstddef>

// The room, with the terminator, for the UTF-8 form of `length` UTF-16 units: three bytes a
// unit at most.
constexpr size_t utf8_room(size_t length) {
  return 3 * length + 1;
}

// The room, in UTF-16 units with the terminator, for the UTF-16 form of `length` bytes of UTF-8
// (or of anything, as utf16_for_display reads it): one unit a byte at most.
constexpr size_t utf16_room(size_t length) {
  return length + 1;
}

// The longest prefix that extended_length_path puts before a path: "\\?\UNC\" in place of "\\".
constexpr size_t EXTENDED_PREFIX_ROOM = 6;

// UTF-16 text (an argument as Windows passes it) in UTF-8, terminated, in `out`, which has
// utf8_room(length) bytes; returns the bytes written without the terminator. A surrogate
// without its partner keeps its place as the three bytes of its code unit, which no UTF-8
// reading below accepts as a name: such an argument reaches the console, never a file.
size_t utf8_from_utf16(const char16_t* text, size_t length, char* out);

// UTF-8 text in UTF-16, terminated, in `out`, which has utf16_room(length) units; the units
// written, without the terminator, go to `*written`. False for a byte sequence that is not
// UTF-8 (also an encoded surrogate or an overlong form), so that a path is never opened under
// another spelling.
bool utf16_from_utf8(const char* text, size_t length, char16_t* out, size_t* written);

// The same for text to be shown: each sequence that is not UTF-8 shows as U+FFFD. Returns the
// units written.
size_t utf16_for_display(const char* text, size_t length, char16_t* out);

// The length of the whole UTF-8 sequence at the start of `text`, of at most `length` bytes, with
// the character it encodes in `*code`; 0 when none starts there (a byte that begins no sequence,
// a sequence cut short, an overlong form, an encoded surrogate).
size_t utf8_sequence_at(const char* text, size_t length, char32_t* code);

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") of the full Windows path
// `full_path` of `length` units (absolute, as GetFullPathNameW gives it), terminated, in `out`,
// which has room for `length` + EXTENDED_PREFIX_ROOM + 1 units; returns the units written. It
// lifts the limit of 260 characters. Every "/" becomes "\", also in a path already in a "\\?\"
// or "\\.\" form, which otherwise stays as it is.
size_t extended_length_path(const char16_t* full_path, size_t length, char16_t* out);

#endif  // HALVEK_SYSTEM_WIDE_TEXT_H_
