#include "system/wide_text.h"

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool is_surrogate(char32_t code) {
  return code >= 0xD800 && code <= 0xDFFF;
}

// Writes the UTF-8 form of `code` at `out` and returns what follows it; surrogates get their
// three bytes like any other code.
char* put_utf8(char32_t code, char* out) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | (code >> 6));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (code >> 12));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (code >> 18));
    *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

char16_t* put_utf16(char32_t code, char16_t* out) {
  if (code < 0x10000) {
    *out++ = static_cast<char16_t>(code);
  } else {
    *out++ = static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
  }
  return out;
}

// Reads one UTF-8 sequence at `*at` and moves past it. Returns the code it encodes, or
// REPLACEMENT with `*valid` false for a sequence that is not UTF-8; then the bytes read up to
// the first one that does not fit are passed over as one.
char32_t next_code(const unsigned char** at, const unsigned char* end, bool* valid) {
  const unsigned char* p = *at;
  const unsigned lead = *p++;
  *valid = true;
  if (lead < 0x80) {
    *at = p;
    return lead;
  }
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
    if (p == end || (*p & 0xC0) != 0x80) break;
    code = code << 6 | (*p++ & 0x3Fu);
    if (i + 1 == extra) {
      *at = p;
      if (code < least || code > 0x10FFFF || is_surrogate(code)) break;
      return code;
    }
  }
  *at = p;
  *valid = false;
  return REPLACEMENT;
}

// Whether `text` begins with `prefix`, taking "/" for "\\".
bool starts_with(const char16_t* text, size_t length, const char16_t* prefix, size_t size) {
  if (length < size) return false;
  for (size_t i = 0; i < size; ++i) {
    const char16_t ch = text[i] == u'/' ? u'\\' : text[i];
    if (ch != prefix[i]) return false;
  }
  return true;
}

// The UTF-16 form of `text` at `out`, terminated; false for text that is not UTF-8 unless
// `replace_invalid`, which shows each such sequence as U+FFFD.
bool utf16_from(const char* text, size_t length, bool replace_invalid, char16_t* out,
                size_t* written) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* const end = p + length;
  char16_t* const start = out;
  while (p < end) {
    bool valid = true;
    const char32_t code = next_code(&p, end, &valid);
    if (!valid && !replace_invalid) return false;
    out = put_utf16(code, out);
  }
  *out = u'\0';
  *written = static_cast<size_t>(out - start);
  return true;
}

}  // namespace

size_t utf8_from_utf16(const char16_t* text, size_t length, char* out) {
  char* const start = out;
  for (size_t i = 0; i < length; ++i) {
    char32_t code = text[i];
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    if (high && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    out = put_utf8(code, out);
  }
  *out = '\0';
  return static_cast<size_t>(out - start);
}

bool utf16_from_utf8(const char* text, size_t length, char16_t* out, size_t* written) {
  return utf16_from(text, length, false, out, written);
}

size_t utf16_for_display(const char* text, size_t length, char16_t* out) {
  size_t written = 0;
  utf16_from(text, length, true, out, &written);
  return written;
}

size_t utf8_sequence_at(const char* text, size_t length, char32_t* code) {
  if (length == 0) return 0;
  const auto* start = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* p = start;
  bool valid = true;
  *code = next_code(&p, start + length, &valid);
  return valid ? static_cast<size_t>(p - start) : 0;
}

size_t extended_length_path(const char16_t* full_path, size_t length, char16_t* out) {
  size_t at = 0;
  size_t from = 0;
  const bool typed_in_full = starts_with(full_path, length, u"\\\\?\\", 4) ||
                             starts_with(full_path, length, u"\\\\.\\", 4);
  if (!typed_in_full) {
    const bool unc = starts_with(full_path, length, u"\\\\", 2);
    const char16_t* prefix = unc ? u"\\\\?\\UNC\\" : u"\\\\?\\";
    for (; prefix[at] != u'\0'; ++at) out[at] = prefix[at];
    from = unc ? 2 : 0;
  }
  for (size_t i = from; i < length; ++i) out[at++] = full_path[i] == u'/' ? u'\\' : full_path[i];
  out[at] = u'\0';
  return at;
}
