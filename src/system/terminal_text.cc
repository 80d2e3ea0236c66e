#include "system/terminal_text.h"

#include "system/wide_text.h"

bool hidden_on_terminal(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E ||
         code == 0x200F || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

size_t next_path_piece(const char* text, size_t length, bool* hidden) {
  *hidden = false;
  if (length == 0) return 0;
  char32_t code = 0;
  const size_t sequence = utf8_sequence_at(text, length, &code);
  if (sequence > 0) {
    *hidden = hidden_on_terminal(code);
    return sequence;
  }
  // A byte that is no part of a UTF-8 sequence, 0x80 or above: a terminal of 8-bit characters
  // takes 0x80 to 0x9F for the C1 controls of the same codes.
  *hidden = hidden_on_terminal(static_cast<unsigned char>(*text));
  return 1;
}
