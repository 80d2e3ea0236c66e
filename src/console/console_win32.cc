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

// Writes `text`, with each control character shown as "?" on a console when `is_path`. Text
// that cannot be prepared for want of memory is not shown.
void write_text(const char* text, bool is_path) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  const size_t length = std::strlen(text);
  // Room for the text in UTF-16 with a CR before each "\n", as Windows text has it: the text is
  // converted into the second half, then copied forward into the first with its CRs, which never
  // overtakes what it has still to read (it writes at most two units for each one it reads).
  auto* shown = reinterpret_cast<char16_t*>(
      alloc_string(2 * utf16_room(length) * sizeof(char16_t), allocation::CONSOLE_TEXT));
  if (shown == nullptr) return;
  const char16_t* const converted = shown + utf16_room(length);
  const size_t units = utf16_for_display(text, length, shown + utf16_room(length));
  const bool on_console = is_console(out);
  size_t at = 0;
  for (size_t i = 0; i < units; ++i) {
    char16_t ch = converted[i];
    if (ch == u'\n') shown[at++] = u'\r';
    if (is_path && on_console && hidden_on_terminal(ch)) ch = u'?';
    shown[at++] = ch;
  }
  if (on_console) {
    write_console(out, shown, at);
  } else {
    char* bytes = alloc_string(utf8_room(at), allocation::CONSOLE_TEXT);
    if (bytes != nullptr) write_bytes(out, bytes, utf8_from_utf16(shown, at, bytes));
    std::free(bytes);
  }
  std::free(shown);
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
