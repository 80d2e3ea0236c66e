// Logs whose images and damage the decoding rules fix exactly, shared by the decoder and the
// file tests.
#ifndef HALVEK_TESTS_SUPPORT_EDGE_CASES_H_
#define HALVEK_TESTS_SUPPORT_EDGE_CASES_H_

#include <string>

#include <cstdint>

struct edge_case {
  const char* what;     // what the row shows
  std::string log;      // the whole log text
  std::string image;    // the image it must give, byte for byte
  uint64_t damaged;     // the damaged values in it: digit places that hold no digit, or cut off
  uint64_t first_line;  // the line of the first one's mark, counting from 1; 0 when none
};

inline const edge_case EDGE_CASES[] = {
    {"an empty log gives an empty image", "", "", 0, 0},
    {"a value at the very end", "=AB", "\xAB", 0, 0},
    {"a value ended by its line", "=AB\n", "\xAB", 0, 0},
    {"small letters are no digits", "=ab\n", std::string(1, '\0'), 1, 1},
    {"one digit and LF: the high half", "=A\n", "\xA0", 1, 1},
    {"one digit and CR LF: the high half, LF outside", "=A\r\n", "\xA0", 1, 1},
    {"a mark and LF give 0", "=\n", std::string(1, '\0'), 1, 1},
    {"a mark and CR LF give 0, LF outside", "=\r\n", std::string(1, '\0'), 1, 1},
    {"a mark at the end gives nothing", "=", "", 1, 1},
    {"one digit at the end gives nothing", "=A", "", 1, 1},
    {"a mark right after a mark drops the first", "==AB\n", "\xAB", 1, 1},
    {"a mark as second digit completes and reopens", "=A=BC\n", "\xA0\xBC", 1, 1},
    {"a blank as first digit counts 0", "= AB\n", "\x0A", 1, 1},
    {"text around values is skipped", "x=12 y=34\r\nz=FF\r\n", "\x12\x34\xFF", 0, 0},
    {"G is no digit (high place)", "=G1\n", "\x01", 1, 1},
    {"G is no digit (low place)", "=1G\n", "\x10", 1, 1},
    {"bytes from 80 to FF are bytes like any other", "=9F=F9=00=80=FF\n",
     std::string("\x9F\xF9\x00\x80\xFF", 5), 0, 0},
    {"CR alone ends a line", "=1\r=2\r", "\x10\x20", 2, 1},
    {"CR as second digit completes the value", "=1\r\n=23", "\x10\x23", 1, 1},
    {"a mark after the first digit then a line end", "=1=\n", std::string("\x10\x00", 2), 2, 1},
    {"no mark at all gives an empty image", "00: 12 34 56\r\n", "", 0, 0},
    // a line end right after the mark ends the value: the digits after it are outside
    {"a mark and LF, then digits outside", "=\nA5\n", std::string(1, '\0'), 1, 1},
    {"a mark and CR, then digits outside", "=\r12", std::string(1, '\0'), 1, 1},
    // a new value clears both digits of the one before
    {"a whole value, then a mark and a line end", "=AB=\n", std::string("\xAB\x00", 2), 1, 1},
    // the log is bytes: Ctrl-Z, which ends text on old systems, is text like any other here
    {"a Ctrl-Z between values", "=12\x1A=34\r\n", "\x12\x34", 0, 0},
    // every mark here is damaged: the first two are dropped, the last is cut off by the end
    {"three marks in a row", "===", "", 3, 1},
    // the line of the first damaged value: CR LF is one line end, CR alone and LF alone each one
    {"damage from the third of CR LF lines", "=12\r\n=34\r\n=5\r\n=6x\r\n", "\x12\x34\x50\x60", 2,
     3},
    {"an empty line ended by CR alone", "=12\r\r=3G", "\x12\x30", 1, 3},
    {"an empty line ended by LF alone", "=12\n\n=3G", "\x12\x30", 1, 3},
    // a form feed and a vertical tab are text, also right after a CR and an LF
    {"a form feed after CR, a vertical tab after LF", "=12\r\f\n\v\r\f=3G", "\x12\x30", 1, 4},
    // lines of damaged values that are still three characters each, as blocks of sixteen
    {"a line in small letters", "00000000: =a6=68=5f=3b=62=d5=7b=fc=49=35=26=31=40=ba=e8=7f\r\n",
     std::string("\x06\x68\x50\x30\x62\x05\x70\x00\x49\x35\x26\x31\x40\x00\x08\x70", 16), 9, 1},
    {"blanks, G and bytes above 7F in a line",
     "00: =12\r\n10: =1 =G2=\xC3\xA9=AB=CD=EF=01=23=45=67=89= 9=9 =FF=Fg=00\r\n",
     std::string("\x12\x10\x02\x00\xAB\xCD\xEF\x01\x23\x45\x67\x89\x09\x90\xFF\xF0\x00", 17), 6, 2},
};

#endif  // HALVEK_TESTS_SUPPORT_EDGE_CASES_H_
