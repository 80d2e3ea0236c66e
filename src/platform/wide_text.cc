/*
 * Converts text between UTF-8 and UTF-16 and puts Windows paths in their extended-length form.
 * Both UTF-8 readers share one loop, which takes a code at a time from the decoder and appends it
 * as one or two UTF-16 units; they differ only in whether an invalid sequence ends the conversion
 * or becomes U+FFFD. Results are appended to the caller's string, so a failed call, running out of
 * memory included, can leave part of the text there.
 */
#include "platform/wide_text.h"

#include <new>

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_surrogate(char32_t code) {
  return code >= 0xD800 && code <= 0xDFFF;
}

// Appends the UTF-8 form of `code`; surrogates get their three bytes like any other code.
void append_utf8(char32_t code, std::string* out) {
  if (code < 0x80) {
    *out += static_cast<char>(code);
  } else if (code < 0x800) {
    *out += static_cast<char>(0xC0 | (code >> 6));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out += static_cast<char>(0xE0 | (code >> 12));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (code >> 18));
    *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

void append_utf16(char32_t code, std::u16string* out) {
  if (code < 0x10000) {
    *out += static_cast<char16_t>(code);
  } else {
    *out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    *out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  }
}

// Reads one UTF-8 sequence at `*at` and moves past it. Returns the code it encodes, or
// REPLACEMENT with `*valid` false for a sequence that is not UTF-8; then the bytes read up to
// the first one that does not fit are passed over as one.
char32_t next_code(const unsigned char** at, const unsigned char* end, bool* valid) {
  // Needs `*at` before `end`, since the lead byte is read unchecked; the loop in utf16_from sees
  // to that.
  const unsigned char* p = *at;
  const unsigned lead = *p++;
  *valid = true;
  if (lead < 0x80) {
    *at = p;
    return lead;
  }
  // `extra` stays 0 for a byte that can't lead a sequence (0x80-0xC1, 0xF5-0xFF), so it is passed
  // over alone as invalid.
  size_t extra = 0;
  char32_t code = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1;
    code = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2;
    code = lead & 0x0F;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3;
    code = lead & 0x07;
    least = 0x10000;
  }
  for (size_t i = 0; i < extra; ++i) {
    // The byte that does not fit is left unread to start the next sequence: E2 82 41 gives one
    // REPLACEMENT, then "A".
    if (p == end || (*p & 0xC0) != 0x80) break;
    code = code << 6 | (*p++ & 0x3Fu);
    if (i + 1 == extra) {
      *at = p;
      // `least` refuses overlong forms: E0 80 AF would give 0x2F, below 0x800. F4 90 80 80 gives
      // 0x110000, past the last code.
      if (code < least || code > 0x10FFFF || is_surrogate(code)) break;
      return code;
    }
  }
  *at = p;
  *valid = false;
  return REPLACEMENT;
}

bool utf16_from(const char* text, size_t length, bool replace_invalid, std::u16string* out) {
  try {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + length;
    while (p < end) {
      bool valid = true;
      const char32_t code = next_code(&p, end, &valid);
      if (!valid && !replace_invalid) return false;
      append_utf16(code, out);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

bool utf8_from_utf16(const char16_t* text, size_t length, std::string* out) {
  try {
    for (size_t i = 0; i < length; ++i) {
      char32_t code = text[i];
      const bool high = code >= 0xD800 && code <= 0xDBFF;
      // D83D DE00 joins to 0x10000 + 0xF400 + 0x200 = 0x1F600. An unpaired surrogate goes on alone
      // as three bytes, which next_code refuses on the way back.
      if (high && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
        ++i;
      }
      append_utf8(code, out);
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool utf16_from_utf8(const char* text, size_t length, std::u16string* out) {
  return utf16_from(text, length, false, out);
}

bool utf16_for_display(const char* text, size_t length, std::u16string* out) {
  return utf16_from(text, length, true, out);
}

std::u16string extended_length_path(const std::u16string& full_path) {
  std::u16string path = full_path;
  // Windows does not turn "/" into "\" behind the "\\?\" prefix, so it is done here.
  for (char16_t& ch : path) {
    if (ch == u'/') ch = u'\\';
  }
  // Tested before the network form, which also begins with two backslashes.
  if (path.compare(0, 4, u"\\\\?\\") == 0 || path.compare(0, 4, u"\\\\.\\") == 0) return path;
  if (path.compare(0, 2, u"\\\\") == 0) return u"\\\\?\\UNC\\" + path.substr(2);
  return u"\\\\?\\" + path;
}
