// Text at the Windows edge: the program works on UTF-8 and Windows speaks UTF-16. Written for any
// system, so that the conversions are tested wherever the tests run.
#ifndef HALVEK_PLATFORM_WIDE_TEXT_H_
#define HALVEK_PLATFORM_WIDE_TEXT_H_

#include <cstddef>
#include <string>

// UTF-16 text (an argument as Windows passes it) in UTF-8, appended to `out`. A surrogate
// without its partner keeps its place as the three bytes of its code unit, which no UTF-8
// reading below accepts as a name: such an argument reaches the console, never a file. False
// only when memory is short.
bool utf8_from_utf16(const char16_t* text, size_t length, std::string* out);

// UTF-8 text in UTF-16, appended to `out`. False for a byte sequence that is not UTF-8 (also an
// encoded surrogate or an overlong form), so that a path is never opened under another
// spelling, or when memory is short.
bool utf16_from_utf8(const char* text, size_t length, std::u16string* out);

// The same for text to be shown: each sequence that is not UTF-8 shows as U+FFFD. False only
// when memory is short.
bool utf16_for_display(const char* text, size_t length, std::u16string* out);

// The extended-length form ("\\?\C:\...", "\\?\UNC\server\share\...") of a full Windows path,
// which lifts the limit of 260 characters. `full_path` is absolute, as GetFullPathNameW gives
// it. Every "/" becomes "\", also in a path already in a "\\?\" or "\\.\" form, which
// otherwise stays as it is.
std::u16string extended_length_path(const std::u16string& full_path);

#endif  // HALVEK_PLATFORM_WIDE_TEXT_H_
