// What a terminal, or the Windows console, acts on rather than shows: the characters of a path
// that the program shows as "?" there, so that a file name cannot move the cursor, set the
// window's title, answer for the user or show itself as another name. Written for any system, so
// that the unit tests check the rule wherever they run.
#ifndef HALVEK_SYSTEM_TERMINAL_TEXT_H_
#define HALVEK_SYSTEM_TERMINAL_TEXT_H_

#include <cstddef>

// Whether the character `code` of a path shows as "?" on a terminal: the C0 controls below
// U+0020 and DEL, which move the cursor or begin an escape; the C1 controls U+0080 to U+009F,
// which some terminals take as ESC and a letter (U+009B begins a control sequence as ESC [
// does); and the bidirectional controls U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to
// U+2069, which reorder the text after them, so that "gol.exe" can show as "exe.log".
bool hidden_on_terminal(char32_t code);

// The next piece of a path as a terminal reads it, at `text`, of at most `length` bytes: a whole
// UTF-8 sequence, or else one byte alone. Returns its length (0 for no text); `*hidden` tells
// whether it shows as one "?": a sequence whose character is hidden_on_terminal, or a lone byte
// below 0x20, 0x7F, or 0x80 to 0x9F, which a terminal of 8-bit characters takes as a C1 control.
// A valid sequence that merely holds such a byte (E2 80 9B, U+201B) is a character like any
// other.
size_t next_path_piece(const char* text, size_t length, bool* hidden);

#endif  // HALVEK_SYSTEM_TERMINAL_TEXT_H_
