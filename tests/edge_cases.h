// Logs whose images the decoding rules fix exactly, shared by the decoder and the file tests.
#ifndef HALVEK_TESTS_EDGE_CASES_H_
#define HALVEK_TESTS_EDGE_CASES_H_

#include <string>

struct edge_case {
  const char* what;   // what the row shows
  std::string log;    // the whole log text
  std::string image;  // the image it must give, byte for byte
};

inline const edge_case EDGE_CASES[] = {
    {"an empty log gives an empty image", "", ""},
    {"a value at the very end", "=AB", "\xAB"},
    {"a value ended by its line", "=AB\n", "\xAB"},
    {"small letters are no digits", "=ab\n", std::string(1, '\0')},
    {"one digit and LF: the high half", "=A\n", "\xA0"},
    {"one digit and CR LF: the high half, LF outside", "=A\r\n", "\xA0"},
    {"a mark and LF give 0", "=\n", std::string(1, '\0')},
    {"a mark and CR LF give 0, LF outside", "=\r\n", std::string(1, '\0')},
    {"a mark at the end gives nothing", "=", ""},
    {"one digit at the end gives nothing", "=A", ""},
    {"a mark right after a mark drops the first", "==AB\n", "\xAB"},
    {"a mark as second digit completes and reopens", "=A=BC\n", "\xA0\xBC"},
    {"a blank as first digit counts 0", "= AB\n", "\x0A"},
    {"text around values is skipped", "x=12 y=34\r\nz=FF\r\n", "\x12\x34\xFF"},
    {"G is no digit (high place)", "=G1\n", "\x01"},
    {"G is no digit (low place)", "=1G\n", "\x10"},
    {"bytes from 80 to FF are bytes like any other", "=9F=F9=00=80=FF\n",
     std::string("\x9F\xF9\x00\x80\xFF", 5)},
    {"CR alone ends a line", "=1\r=2\r", "\x10\x20"},
    {"CR as second digit completes the value", "=1\r\n=23", "\x10\x23"},
    {"a mark after the first digit then a line end", "=1=\n", std::string("\x10\x00", 2)},
    {"no mark at all gives an empty image", "00: 12 34 56\r\n", ""},
    // a line end right after the mark ends the value: the digits after it are outside
    {"a mark and LF, then digits outside", "=\nA5\n", std::string(1, '\0')},
    {"a mark and CR, then digits outside", "=\r12", std::string(1, '\0')},
    // a new value clears both digits of the one before
    {"a whole value, then a mark and a line end", "=AB=\n", std::string("\xAB\x00", 2)},
    // the log is bytes: Ctrl-Z, which ends text on old systems, is text like any other here
    {"a Ctrl-Z between values", "=12\x1A=34\r\n", "\x12\x34"},
};

#endif  // HALVEK_TESTS_EDGE_CASES_H_
