#include <conio.h>
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "console/console_platform.h"
#include "platform/wide_text.h"

namespace {

// Text goes to the console in pieces of at most this many UTF-16 units: older Windows refuse a
// WriteConsoleW larger than the console's own buffer.
constexpr size_t CONSOLE_PIECE = 8192;

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// `text` with CR LF for each "\n", as Windows text has it.
std::u16string with_windows_line_ends(const std::u16string& text) {
  std::u16string out;
  out.reserve(text.size() + 16);
  for (char16_t ch : text) {
    if (ch == u'\n') out += u'\r';
    out += ch;
  }
  return out;
}

void write_console(HANDLE console, const std::u16string& text) {
  const auto* p = reinterpret_cast<const wchar_t*>(text.data());
  size_t left = text.size();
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

void write_bytes(HANDLE file, const std::string& bytes) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(file, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

}  // namespace

// Windows passes the arguments in UTF-16 to a program linked with -municode.
int wmain(int argc, wchar_t** argv) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");
  std::vector<std::string> texts(static_cast<size_t>(argc));
  std::vector<char*> arguments(static_cast<size_t>(argc) + 1, nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto* wide = reinterpret_cast<const char16_t*>(argv[i]);
    if (utf8_from_utf16(wide, std::char_traits<char16_t>::length(wide), &texts[i])) {
      arguments[i] = &texts[i][0];
    }
  }
  return halvek_main(argc, arguments.data());
}

namespace {

// Writes `text`, with each control character shown as "?" on a console when `is_path`.
void write_text(const char* text, bool is_path) try {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  std::u16string shown;
  if (!utf16_for_display(text, std::char_traits<char>::length(text), &shown)) return;
  if (is_path && is_console(out)) {
    for (char16_t& ch : shown) {
      if (ch < 0x20 || (ch >= 0x7F && ch <= 0x9F)) ch = u'?';
    }
  }
  shown = with_windows_line_ends(shown);
  if (is_console(out)) {
    write_console(out, shown);
    return;
  }
  std::string bytes;
  if (utf8_from_utf16(shown.data(), shown.size(), &bytes)) write_bytes(out, bytes);
} catch (const std::bad_alloc&) {
  // Text that cannot be prepared for want of memory is not shown.
}

}  // namespace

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
