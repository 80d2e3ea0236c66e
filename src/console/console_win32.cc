#include <conio.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/string_alloc.h"
#include "console/console.h"
#include "system/terminal_text.h"
#include "system/wide_text.h"

namespace {

// Text goes to the console in pieces of at most this many UTF-16 units: older Windows refuse a
// WriteConsoleW larger than the console's own buffer.
constexpr size_t CONSOLE_PIECE = 8192;
// Text is converted for the system in pieces of at most this many bytes of UTF-8, on the stack.
constexpr size_t TEXT_PIECE = 512;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// Writes the `length` units of `text` to the console.
void write_console(HANDLE console, const char16_t* text, size_t length) {
  const auto* p = reinterpret_cast<const wchar_t*>(text);
  size_t left = length;
  while (left > 0) {
    DWORD written = 0;
    size_t piece = left < CONSOLE_PIECE ? left : CONSOLE_PIECE;
    // A character of two units is not cut between two pieces.
    if (piece < left && p[piece - 1] >= 0xD800 && p[piece - 1] <= 0xDBFF) --piece;
    if (!WriteConsoleW(console, p, static_cast<DWORD>(piece), &written, nullptr) || written == 0) {
      return;
    }
    p += written;
    left -= written;
  }
}

void write_bytes(HANDLE file, const char* bytes, size_t length) {
  size_t left = length;
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
      return;
    }
    bytes += written;
    left -= written;
  }
}

// The end of the piece of `text` (of `length` bytes) that starts at `start`: at most TEXT_PIECE
// bytes on, and never inside a UTF-8 sequence, so that the pieces, each converted alone, give
// what the whole text would. A sequence is at most four bytes long: a byte 10xxxxxx with three
// of the same before it begins no sequence that reaches it.
size_t piece_end(const char* text, size_t start, size_t length) {
  const size_t end = start + TEXT_PIECE;
  if (end >= length) return length;
  for (size_t back = 0; back < 4; ++back) {
    if ((static_cast<unsigned char>(text[end - back]) & 0xC0) != 0x80) return end - back;
  }
  return end;
}

// Writes `text`, with each character that a console acts on shown as "?" on a console when
// `is_path`. Each piece of the text is converted on the stack, so that a run without memory
// still says how it went.
void write_text(const char* text, bool is_path) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const bool on_console = is_console(out);
  const size_t length = std::strlen(text);
  for (size_t start = 0; start < length;) {
    const size_t end = piece_end(text, start, length);
    char16_t converted[utf16_room(TEXT_PIECE)];
    const size_t units = utf16_for_display(text + start, end - start, converted);
    // The piece as Windows text has it: a CR before each "\n".
    char16_t shown[2 * TEXT_PIECE];
    size_t at = 0;
    for (size_t i = 0; i < units; ++i) {
      char16_t ch = converted[i];
      // A line end in a path is a control like any other there: it shows as "?" alone, with no
      // CR before it that would take the console back to the line's start.
      if (is_path && on_console && hidden_on_terminal(ch)) ch = u'?';
      if (ch == u'\n') shown[at++] = u'\r';
      shown[at++] = ch;
    }
    if (on_console) {
      write_console(out, shown, at);
    } else {
      char bytes[utf8_room(2 * TEXT_PIECE)];
      write_bytes(out, bytes, utf8_from_utf16(shown, at, bytes));
    }
    start = end;
  }
}

}  // namespace

// Windows passes the arguments in UTF-16 to a program linked with -municode. An argument that
// cannot be taken for want of memory is null; without room for the list, the program sees its
// first argument so.
int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");
  const auto count = static_cast<size_t>(argc);
  auto** arguments =
      reinterpret_cast<char**>(alloc_string((count + 1) * sizeof(char*), allocation::ARGUMENTS));
  if (arguments == nullptr) {
    static char* none[] = {nullptr, nullptr, nullptr};
    return halvek_main(argc < 2 ? argc : 2, none);
  }
  for (size_t i = 0; i < count; ++i) {
    const auto* wide = reinterpret_cast<const char16_t*>(argv[i]);
    const size_t length = std::wcslen(argv[i]);
    arguments[i] = alloc_string(utf8_room(length), allocation::ARGUMENTS);
    if (arguments[i] != nullptr) utf8_from_utf16(wide, length, arguments[i]);
  }
  const int status = halvek_main(argc, arguments);
  for (size_t i = 0; i < count; ++i) std::free(arguments[i]);
  std::free(arguments);
  return status;
}

void console_write(const char* text) {
  write_text(text, false);
}

void console_write_path(const char* path) {
  write_text(path, true);
}

void console_flush() {
  // console_write hands each text to the system at once.
}

void wait_for_key() {
  // Only where someone can see the prompt and press a key: not with input or output
  // redirected, as in a script that converts many logs.
  if (is_console(GetStdHandle(STD_INPUT_HANDLE)) && is_console(GetStdHandle(STD_OUTPUT_HANDLE))) {
    _getch();
  }
}
