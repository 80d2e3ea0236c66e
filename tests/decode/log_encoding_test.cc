#include "convert/decode/log_encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "decode_pieces.h"
#include "each_decode_path.h"
#include "edge_cases.h"
#include "log_text.h"
#include "wide_log.h"

namespace {

// The wide encodings, each with and without its byte order mark (UTF-32 is read only with it,
// but once its encoding is known the mark makes no difference).
const struct stored_as {
  log_encoding encoding;
  bool with_mark;
  const char* name;
} WIDE_FORMS[] = {
    {log_encoding::UTF16_LE, true, "UTF-16 LE with its mark"},
    {log_encoding::UTF16_LE, false, "UTF-16 LE without a mark"},
    {log_encoding::UTF16_BE, true, "UTF-16 BE with its mark"},
    {log_encoding::UTF16_BE, false, "UTF-16 BE without a mark"},
    {log_encoding::UTF32_LE, true, "UTF-32 LE with its mark"},
    {log_encoding::UTF32_BE, true, "UTF-32 BE with its mark"},
};

// Each form of `text` decoded by each path in pieces of every size up to `longest`, cuts inside
// code units and surrogate pairs among them: `check` sees the image and the final state.
template <typename Check>
void decode_each_form(const std::u32string& text, size_t longest, Check check) {
  for_each_path([&](const decode_path& path) {
    for (const stored_as& form : WIDE_FORMS) {
      const std::string bytes = encode_wide(text, form.encoding, form.with_mark);
      for (size_t piece = 1; piece <= longest && piece <= bytes.size() + 1; ++piece) {
        SCOPED_TRACE(std::string(form.name) + ", pieces of " + std::to_string(piece));
        decode_state end;
        const std::string image = decode_stored_in_pieces(
            path, form.encoding, bytes.data(), bytes.size(), [piece] { return piece; }, &end);
        check(image, end);
      }
    }
  });
}

// A wide log gives what the same text gives in one byte a character: each row of the decoding
// rules, in every wide form, cut anywhere.
TEST(LogEncoding, EdgeCasesInEveryWideForm) {
  for (const edge_case& row : EDGE_CASES) {
    SCOPED_TRACE(row.what);
    decode_each_form(widened(row.log), 4 * row.log.size() + 8,
                     [&](const std::string& image, const decode_state& end) {
                       EXPECT_EQ(image, row.image);
                       EXPECT_EQ(end.byte_count, row.image.size());
                       EXPECT_EQ(end.damaged_count, row.damaged);
                       EXPECT_EQ(end.first_damaged_line, row.first_line);
                     });
  }
}

// Characters that a one-byte log cannot hold: each is one character of the text, none of "=",
// CR, LF and the digits, whatever its bytes are.
TEST(LogEncoding, CharactersBeyondOneByteAreOneCharacterEach) {
  const char32_t LONE_HIGH = 0xD800;
  const char32_t LONE_LOW = 0xDC00;
  const struct {
    const char* what;
    std::u32string text;
    std::string image;
    uint64_t damaged;
    uint64_t first_line;
  } rows[] = {
      {"a surrogate pair in the first place is one character", U"=\U0001F600A\r\n", "\x0A", 1, 1},
      {"a surrogate pair in the second place completes the value", U"=A\U0001F600B\r\n", "\xA0", 1,
       1},
      {"a lone first surrogate is one character", std::u32string(U"=") + LONE_HIGH + U"A", "\x0A",
       1, 1},
      {"a lone second surrogate is one character", std::u32string(U"=") + LONE_LOW + U"1\n", "\x01",
       1, 1},
      {"a second surrogate before a first is two characters",
       std::u32string(U"=") + LONE_LOW + LONE_HIGH + U"1", std::string(1, '\0'), 1, 1},
      {"a lone first surrogate before a whole value", std::u32string(1, LONE_HIGH) + U"=12\n",
       "\x12", 0, 0},
      // U+013D, U+010D, U+010A, U+0131 and U+0141 have "=", CR, LF, "1" and "A" as their low
      // bytes
      {"units whose low byte is a mark, a line end or a digit", U"\u013D12\u010D\u010A=AB=\u0131F",
       "\xAB\x0F", 1, 1},
      {"a unit with a digit's low byte in the second place", U"=1\u0141\n", "\x10", 1, 1},
      {"a letter of a code page counts 0, as one byte does", U"=\u00E91", "\x01", 1, 1},
      {"a byte order mark inside the text is text", U"=\uFEFFF", "\x0F", 1, 1},
      {"Cyrillic around values", U"\u0418\u0432\u0430\u043D: =12 \u0400=34\r\n", "\x12\x34", 0, 0},
      {"a damaged value after lines of Cyrillic and of pairs",
       U"\u0418\r\n\U0001F600\r\n\u0430\n=1\u0436\r\n", "\x10", 1, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    decode_each_form(row.text, 4 * row.text.size() + 8,
                     [&](const std::string& image, const decode_state& end) {
                       EXPECT_EQ(image, row.image);
                       EXPECT_EQ(end.damaged_count, row.damaged);
                       EXPECT_EQ(end.first_damaged_line, row.first_line);
                     });
  }
}

// The turning goes sixteen or more code units at a time where it can: a surrogate pair at every
// place of such a stretch, and across two of them, is one character all the same.
TEST(LogEncoding, APairAtEveryPlaceOfABlock) {
  for (size_t before = 0; before < 40; ++before) {
    SCOPED_TRACE("text before the pair: " + std::to_string(before));
    const std::u32string text = std::u32string(before, U'x') + U"=\U0001F600A=12\r\n\U0001F600" +
                                std::u32string(40, U' ') + U"=34";
    decode_each_form(text, 70, [&](const std::string& image, const decode_state& end) {
      EXPECT_EQ(image, "\x0A\x12\x34");
      EXPECT_EQ(end.damaged_count, 1u);
    });
    // A lone first surrogate, then a stretch of plain text (32 characters: as long as the
    // longest step), then a lone second one: two characters, the first long forgotten.
    const std::u32string lone = std::u32string(before, U' ') + char32_t{0xD800} +
                                std::u32string(31, U' ') + U"=" + char32_t{0xDC00} + U"1\n";
    decode_each_form(lone, 4 * lone.size(), [&](const std::string& image, const decode_state& end) {
      EXPECT_EQ(image, "\x01");
      EXPECT_EQ(end.damaged_count, 1u);
    });
  }
}

// A log cut off inside a code unit: what is left of the unit is one character of its own.
TEST(LogEncoding, ACodeUnitCutOffByTheEndIsOneCharacter) {
  const struct {
    const char* what;
    std::string tail;  // one to three bytes after the text, never a whole unit
    std::string image;
    uint64_t damaged;
  } rows[] = {
      {"after a whole value", "", "\xAB", 0},
      {"in a value's first place", "=", "\xAB", 1},
      {"in a value's second place", "=1", "\xAB\x10", 1},
  };
  for_each_path([&](const decode_path& path) {
    for (const stored_as& form : WIDE_FORMS) {
      const bool utf16 =
          form.encoding == log_encoding::UTF16_LE || form.encoding == log_encoding::UTF16_BE;
      for (const auto& row : rows) {
        for (size_t cut = 1; cut < (utf16 ? 2u : 4u); ++cut) {
          SCOPED_TRACE(std::string(form.name) + ", " + row.what + ", " + std::to_string(cut));
          // "0" stands for a unit whose first bytes the end leaves: the unit of "0" is never
          // taken whole.
          std::string bytes =
              encode_wide(U"=AB" + widened(row.tail) + U"0", form.encoding, form.with_mark);
          bytes.resize(bytes.size() - (utf16 ? 2 : 4) + cut);
          for (size_t piece = 1; piece <= bytes.size(); ++piece) {
            decode_state end;
            EXPECT_EQ(decode_stored_in_pieces(
                          path, form.encoding, bytes.data(), bytes.size(),
                          [piece] { return piece; }, &end),
                      row.image);
            EXPECT_EQ(end.damaged_count, row.damaged);
          }
        }
      }
    }
  });
}

// A read-out of the usual size, in each form, in the pieces the converter reads and in odd
// ones: the image of its one-byte twin, no damage; a damaged value on line 100 is told there.
TEST(LogEncoding, ReadOutInEveryWideForm) {
  const std::u32string prompt = U"C:\\Users\\\u0418\u0432\u0430\u043D>P_K_dovrin.cmd\r\n";
  std::string log;
  std::string image;
  make_values_log(65536, &log, &image);  // lines of 60 characters, the prompt's line before them
  std::string damaged = log;
  damaged[98 * 60 + 11] = 'g';  // the first digit of the first value on line 100
  const std::u32string text = prompt + widened(log);
  const std::u32string damaged_text = prompt + widened(damaged);
  for_each_path([&](const decode_path& path) {
    for (const stored_as& form : WIDE_FORMS) {
      SCOPED_TRACE(form.name);
      for (const size_t piece : {size_t{256} * 1024, size_t{4097}, size_t{1001}}) {
        const std::string bytes = encode_wide(text, form.encoding, form.with_mark);
        decode_state end;
        EXPECT_EQ(
            decode_stored_in_pieces(
                path, form.encoding, bytes.data(), bytes.size(), [piece] { return piece; }, &end),
            image);
        EXPECT_EQ(end.damaged_count, 0u);
        const std::string damaged_bytes = encode_wide(damaged_text, form.encoding, form.with_mark);
        decode_stored_in_pieces(
            path, form.encoding, damaged_bytes.data(), damaged_bytes.size(),
            [piece] { return piece; }, &end);
        EXPECT_EQ(end.damaged_count, 1u);
        EXPECT_EQ(end.first_damaged_line, 100u);
      }
    }
  });
}

// How a log is judged from its first bytes.
TEST(LogEncoding, JudgedFromTheFirstBytes) {
  std::string read_out = "KORVEN read-out\r\n";
  std::string image;
  make_values_log(4096, &read_out, &image);
  const std::u32string prompt = U"C:\\Users\\\u0418\u0432\u0430\u043D>";
  const std::u32string text = widened(read_out);
  // A prompt of Cyrillic letters, U+0400 (a NUL for its low byte) among them, a whole line long.
  std::u32string cyrillic_line;
  for (int i = 0; i < 40; ++i) cyrillic_line += U"\u0400\u0418\u0432\u0430\u043D ";
  std::string stray_nuls = read_out;
  for (size_t at = 100; at < stray_nuls.size(); at += 700) stray_nuls.insert(at, 1, '\0');
  for (size_t at = 333; at < stray_nuls.size(); at += 900) stray_nuls.insert(at, "=\0", 2);
  std::string one_mark_nul = read_out;
  one_mark_nul.insert(2000, "=\0", 2);
  std::string nuls_both_sides;
  for (int i = 0; i < 1000; ++i) nuls_both_sides += std::string("=\0\0A", 4);
  std::string cut_by_zeros = read_out.substr(0, 1000) + std::string(8000, '\0');
  const std::string wide_then_zeros =
      encode_wide(text.substr(0, 300), log_encoding::UTF16_LE, false) + std::string(8000, '\0');
  // The first ENCODING_SAMPLE_SIZE bytes decide: one-byte text to there, UTF-16 after it.
  std::string long_read_out;
  make_values_log(ENCODING_SAMPLE_SIZE / 3, &long_read_out, &image);
  ASSERT_GT(long_read_out.size(), ENCODING_SAMPLE_SIZE);
  const std::string late_wide = long_read_out.substr(0, ENCODING_SAMPLE_SIZE) +
                                encode_wide(text, log_encoding::UTF16_LE, false);
  // A banner longer than a few KiB before the first value.
  std::u32string banner;
  for (int i = 0; i < 100; ++i) banner += U"KORVEN: reading the serial flash, please wait ...\r\n";
  // One damaged byte in a UTF-32 log.
  std::string damaged_utf32 = encode_wide(text, log_encoding::UTF32_LE, false);
  damaged_utf32[403] = '\x01';
  const struct {
    const char* what;
    std::string start;
    log_encoding judged;
  } rows[] = {
      {"an empty log", "", log_encoding::ONE_BYTE},
      {"a one-byte read-out", read_out, log_encoding::ONE_BYTE},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + read_out, log_encoding::ONE_BYTE},
      {"UTF-16 LE with its mark (PowerShell, Notepad)", encode_wide(text, log_encoding::UTF16_LE),
       log_encoding::UTF16_LE},
      {"UTF-16 BE with its mark (Notepad)", encode_wide(text, log_encoding::UTF16_BE),
       log_encoding::UTF16_BE},
      {"UTF-32 LE with its mark", encode_wide(text, log_encoding::UTF32_LE),
       log_encoding::UTF32_LE},
      {"UTF-32 BE with its mark", encode_wide(text, log_encoding::UTF32_BE),
       log_encoding::UTF32_BE},
      {"only the UTF-16 LE mark", "\xFF\xFE", log_encoding::UTF16_LE},
      {"UTF-16 LE without a mark (cmd /u)", encode_wide(text, log_encoding::UTF16_LE, false),
       log_encoding::UTF16_LE},
      {"UTF-16 BE without a mark", encode_wide(text, log_encoding::UTF16_BE, false),
       log_encoding::UTF16_BE},
      {"cmd /u after a Cyrillic prompt", encode_wide(prompt + text, log_encoding::UTF16_LE, false),
       log_encoding::UTF16_LE},
      {"cmd /u after lines of Cyrillic",
       encode_wide(cyrillic_line + U"\r\n" + cyrillic_line + U"\r\n" + text, log_encoding::UTF16_LE,
                   false),
       log_encoding::UTF16_LE},
      {"one value in UTF-16 LE without a mark", encode_wide(U"=AB", log_encoding::UTF16_LE, false),
       log_encoding::UTF16_LE},
      {"cmd /u after a banner of 5 KB", encode_wide(banner + text, log_encoding::UTF16_LE, false),
       log_encoding::UTF16_LE},
      {"UTF-32 LE without a mark", encode_wide(text, log_encoding::UTF32_LE, false),
       log_encoding::UTF32_LE},
      {"UTF-32 BE without a mark", encode_wide(text, log_encoding::UTF32_BE, false),
       log_encoding::UTF32_BE},
      {"UTF-32 LE without a mark after a Cyrillic prompt",
       encode_wide(prompt + text, log_encoding::UTF32_LE, false), log_encoding::UTF32_LE},
      {"UTF-32 LE without a mark, one byte damaged", damaged_utf32, log_encoding::UTF32_LE},
      {"one value in UTF-32 LE without a mark", encode_wide(U"=AB", log_encoding::UTF32_LE, false),
       log_encoding::UTF32_LE},
      {"UTF-16 LE without a mark, zeros after it", wide_then_zeros, log_encoding::UTF16_LE},
      {"UTF-16 LE without a mark or any \"=\"",
       encode_wide(U"no values here\r\n", log_encoding::UTF16_LE, false), log_encoding::ONE_BYTE},
      {"a one-byte read-out with stray NULs and \"=\" NUL", stray_nuls, log_encoding::ONE_BYTE},
      {"a one-byte read-out with one \"=\" NUL as a code unit", one_mark_nul,
       log_encoding::ONE_BYTE},
      {"NULs as often before characters as after them", nuls_both_sides, log_encoding::ONE_BYTE},
      {"a one-byte read-out cut short by zeros", cut_by_zeros, log_encoding::ONE_BYTE},
      {"UTF-16 only after the bytes that decide", late_wide, log_encoding::ONE_BYTE},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(judge_log_encoding(reinterpret_cast<const unsigned char*>(row.start.data()),
                                 row.start.size()),
              row.judged)
        << row.what;
  }
}

// A one-byte log is given back as it is, a UTF-8 mark included.
TEST(LogEncoding, OneByteTextIsLeftAsItIs) {
  const char raw[] = "\xEF\xBB\xBF=12\r\n\x80\xFF=\0=3";
  std::string text(raw, sizeof raw - 1);
  const std::string before = text;
  wide_text_state state;
  start_wide_text(&state, log_encoding::ONE_BYTE,
                  reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_EQ(take_wide_text(&state, text.data(), text.size()), text.size());
  EXPECT_EQ(text, before);
  char last = 0;
  EXPECT_EQ(finish_wide_text(&state, &last), 0u);
}

}  // namespace
