#include "system/terminal_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A path as a terminal shows it: each hidden piece as one "?".
std::string on_terminal(const std::string& path) {
  std::string shown;
  for (size_t at = 0; at < path.size();) {
    bool hidden = false;
    const size_t piece = next_path_piece(path.data() + at, path.size() - at, &hidden);
    EXPECT_GT(piece, 0u) << path;
    if (piece == 0) break;
    shown += hidden ? std::string("?") : path.substr(at, piece);
    at += piece;
  }
  return shown;
}

// Each range that shows as "?", with the characters just outside it, which show as they are.
TEST(TerminalText, HiddenCharacters) {
  const struct {
    char32_t code;
    bool hidden;
  } cases[] = {
      {0x00, true},    {0x07, true},    {0x1B, true},    {0x1F, true},    {0x20, false},
      {0x7E, false},   {0x7F, true},    {0x80, true},    {0x9B, true},    {0x9F, true},
      {0xA0, false},   {0x061B, false}, {0x061C, true},  {0x061D, false}, {0x200D, false},
      {0x200E, true},  {0x200F, true},  {0x2010, false}, {0x2029, false}, {0x202A, true},
      {0x202E, true},  {0x202F, false}, {0x2065, false}, {0x2066, true},  {0x2069, true},
      {0x206A, false}, {0x201B, false}, {0xFEFF, false}, {0xFFFD, false}, {0x1F4BE, false},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(hidden_on_terminal(row.code), row.hidden) << std::hex << unsigned{row.code};
  }
}

// Paths as a terminal shows them: a whole UTF-8 sequence is judged by its character, a byte
// outside any sequence by itself.
TEST(TerminalText, PathsOnATerminal) {
  const struct {
    const char* what;
    std::string path;
    std::string shown;
  } cases[] = {
      {"a title set by an escape",
       "a\x1b]0;pwned\x07"
       "b.log",
       "a?]0;pwned?b.log"},
      {"the last C0 control and DEL",
       "a\x1f\x7f"
       "b",
       "a??b"},
      {"U+0080 and U+009F, the ends of the C1 controls",
       "a\xc2\x80\xc2\x9f"
       "b",
       "a??b"},
      {"U+009B, CSI in UTF-8",
       "c\xc2\x9b"
       "2Jd.log",
       "c?2Jd.log"},
      {"a raw 0x9B, CSI on an 8-bit terminal",
       "c\x9b"
       "2Jd.log",
       "c?2Jd.log"},
      {"the raw ends of the C1 range and the byte after", "\x80\x9f\xa0", "??\xa0"},
      {"U+201B, a character that holds the byte 9B",
       "a\xe2\x80\x9b"
       "b",
       "a\xe2\x80\x9b"
       "b"},
      {"a character cut short before a 9B",
       "a\xe2\x9b"
       "b",
       "a\xe2?b"},
      {"a byte of Windows-1252 stays", "caf\xe9.log", "caf\xe9.log"},
      {"printable neighbours of the C1 range", "\xc3\xa9\xc2\xa7\xc2\xa0",
       "\xc3\xa9\xc2\xa7\xc2\xa0"},
      {"U+202E, right-to-left override",
       "a\xe2\x80\xae"
       "gol.exe",
       "a?gol.exe"},
      {"U+2066 to U+2069, the isolates", "\xe2\x81\xa6\xe2\x81\xa9", "??"},
      {"U+200E and U+200F, the marks", "\xe2\x80\x8e\xe2\x80\x8f", "??"},
      {"U+061C, the Arabic letter mark", "\xd8\x9c", "?"},
      {"Cyrillic and an emoji stay", "\xd0\x94\xf0\x9f\x92\xbe", "\xd0\x94\xf0\x9f\x92\xbe"},
  };
  for (const auto& row : cases) EXPECT_EQ(on_terminal(row.path), row.shown) << row.what;
}

}  // namespace
