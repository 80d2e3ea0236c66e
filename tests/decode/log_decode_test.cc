#include "convert/decode/log_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "decode_pieces.h"
#include "each_decode_path.h"
#include "edge_cases.h"
#include "log_text.h"

namespace {

// The line of `log` on which the character at `position` stands, counting from 1: LF, CR LF
// and CR alone each end one line.
uint64_t line_at(const std::string& log, uint64_t position) {
  uint64_t ended = 0;
  for (size_t i = 0; i < position; ++i) {
    if (log[i] == '\r' || (log[i] == '\n' && (i == 0 || log[i - 1] != '\r'))) ++ended;
  }
  return ended + 1;
}

// Checks the findings of a decoding of `log` that ended in `end` against those of `row`, whose
// log stands at `offset` of `log`; its lines count from the line of that offset.
void expect_findings(const decode_state& end, const std::string& log, const edge_case& row,
                     size_t offset = 0) {
  EXPECT_EQ(end.damaged_count, row.damaged);
  if (row.damaged == 0) {
    EXPECT_EQ(end.first_damaged_line, 0u);
  }
  if (row.damaged > 0 && end.damaged_count > 0) {
    EXPECT_GE(end.first_damaged_at, offset);
    EXPECT_EQ(log[static_cast<size_t>(end.first_damaged_at)], VALUE_MARK);
    EXPECT_EQ(end.first_damaged_line - line_at(log, offset) + 1, row.first_line);
    EXPECT_EQ(end.first_damaged_line, line_at(log, end.first_damaged_at));
  }
}

TEST(LogDecode, EdgeCasesInOnePiece) {
  for_each_path([](const decode_path& path) {
    for (const edge_case& row : EDGE_CASES) {
      SCOPED_TRACE(row.what);
      decode_state end;
      EXPECT_EQ(decode_in_pieces(path, row.log, row.log.size() + 1, &end), row.image);
      EXPECT_EQ(end.byte_count, row.image.size());
      expect_findings(end, row.log, row);
    }
  });
}

// The scan's state carries a value across the end of a piece, so any cut gives the same image.
TEST(LogDecode, EdgeCasesInPiecesOfEverySize) {
  for_each_path([](const decode_path& path) {
    for (const edge_case& row : EDGE_CASES) {
      for (size_t piece = 1; piece <= row.log.size(); ++piece) {
        SCOPED_TRACE(std::string(row.what) + ", pieces of " + std::to_string(piece));
        decode_state end;
        EXPECT_EQ(decode_in_pieces(path, row.log, piece, &end), row.image);
        EXPECT_EQ(end.byte_count, row.image.size());
        expect_findings(end, row.log, row);
      }
    }
  });
}

// Each row again, at every place of a block, between lines of whole values that the vector
// paths take a block at a time: the row must give its own bytes and findings there too, and the
// values around it theirs. A row that ends inside a value stands at the end of the log.
TEST(LogDecode, EdgeCasesAmongWholeBlocks) {
  std::string lines;
  std::string lines_image;
  make_values_log(64, &lines, &lines_image);  // four lines of sixteen values
  const size_t pieces[] = {1, 5, 16, 47, 48, 49, size_t{1} << 20};
  for_each_path([&](const decode_path& path) {
    for (const edge_case& row : EDGE_CASES) {
      decode_state alone;
      start_decoding(&alone);
      std::string ignored(row.log.size(), '\0');
      decode_log_text_by(plain_decode_path(), &alone, row.log.data(), row.log.size(),
                         reinterpret_cast<unsigned char*>(&ignored[0]));
      const bool ends_outside = !alone.in_value;
      for (size_t place = 0; place < 48; ++place) {
        // Whole values up to the row, then as many other characters as the row's place in its
        // block of values asks.
        std::string log = lines;
        std::string image = lines_image;
        for (size_t value = 0; value < place / 3; ++value) {
          append_value(&log, static_cast<unsigned char>(value * 17));
          image += static_cast<char>(value * 17);
        }
        log.append(place % 3, ' ');
        const size_t offset = log.size();
        log += row.log;
        image += row.image;
        if (ends_outside) {
          log += lines;
          image += lines_image;
        }
        for (size_t piece : pieces) {
          SCOPED_TRACE(std::string(row.what) + ", at place " + std::to_string(place) +
                       " of a block, pieces of " + std::to_string(piece));
          decode_state end;
          EXPECT_EQ(decode_in_pieces(path, log, piece, &end), image);
          EXPECT_EQ(end.byte_count, image.size());
          expect_findings(end, log, row, offset);
        }
      }
    }
  });
}

// A block of sixteen values in which one value is not whole, at each place of the block and in
// each way a value can fail to be whole, among lines of whole values, in pieces of several
// sizes: every path must give the bytes and the findings of the plain one, and the line of the
// damage after the block decoders' jumps over the line starts.
TEST(LogDecode, BlockWithOneValueNotWholeDecodesAsPlain) {
  const struct {
    const char* what;
    size_t offset;  // 1 for the first digit, 2 for the second
    char ch;
  } breaks[] = {
      {"a mark as first digit", 1, '='},
      {"a mark as second digit", 2, '='},
      {"LF as first digit", 1, '\n'},
      {"CR as first digit", 1, '\r'},
      {"LF as second digit", 2, '\n'},
      {"CR as second digit", 2, '\r'},
      {"a mark lost", 0, 'x'},
      {"a small letter as first digit", 1, 'a'},
      {"a small letter as second digit", 2, 'f'},
      {"a blank as first digit", 1, ' '},
      {"a tab as first digit", 1, '\t'},
      {"a NUL as second digit", 2, '\0'},
      {"G as second digit", 2, 'G'},
      {"a byte above 7F as a digit", 1, '\xB0'},
      {"a byte above 7F as second digit", 2, '\xFF'},
  };
  std::string lines;
  std::string ignored;
  make_values_log(64, &lines, &ignored);  // four lines of sixteen values
  std::vector<size_t> marks;
  for (size_t at = lines.find('='); at != std::string::npos; at = lines.find('=', at + 1)) {
    marks.push_back(at);
  }
  // 59 and 119 cut between the CR and the LF of a line end.
  const size_t pieces[] = {1, 5, 16, 47, 48, 49, 59, 60, 61, 119, size_t{1} << 20};
  for_each_path([&](const decode_path& path) {
    for (const auto& row : breaks) {
      for (size_t value = 0; value < marks.size(); ++value) {
        std::string log = lines;
        log[marks[value] + row.offset] = row.ch;
        decode_state plain_end;
        const std::string plain =
            decode_in_pieces(plain_decode_path(), log, log.size(), &plain_end);
        const uint64_t line =
            plain_end.damaged_count > 0 ? line_at(log, plain_end.first_damaged_at) : 0;
        ASSERT_EQ(plain_end.first_damaged_line, line) << row.what << " at value " << value;
        for (size_t piece : pieces) {
          SCOPED_TRACE(std::string(row.what) + " at value " + std::to_string(value) +
                       ", pieces of " + std::to_string(piece));
          decode_state end;
          EXPECT_EQ(decode_in_pieces(path, log, piece, &end), plain);
          EXPECT_EQ(end.byte_count, plain_end.byte_count);
          EXPECT_EQ(end.damaged_count, plain_end.damaged_count);
          EXPECT_EQ(end.first_damaged_at, plain_end.first_damaged_at);
          EXPECT_EQ(end.first_damaged_line, plain_end.first_damaged_line);
        }
      }
    }
  });
}

// The block decoders take blocks of damaged values whole, as long as their marks are in place
// and no line end cuts a value: a read-out in small letters goes through them to the end, with
// the damaged values counted and the line ends they skip up to the first one; a line end in a
// digit place stops them before its block.
TEST(LogDecode, BlockDecodersTakeDamagedBlocks) {
  // A read-out of `lines` lines in small letters, with its damaged values and the place of the
  // first.
  struct small_letters {
    std::string log;
    uint64_t damaged = 0;
    size_t first = std::string::npos;
  };
  const auto in_small_letters = [](size_t lines) {
    small_letters made;
    std::string ignored;
    make_values_log(16 * lines, &made.log, &ignored);
    const std::string clean = made.log;
    for (char& ch : made.log) {
      ch = ch >= 'A' && ch <= 'F' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    for (size_t at = made.log.find('='); at != std::string::npos; at = made.log.find('=', at + 1)) {
      if (made.log[at + 1] != clean[at + 1] || made.log[at + 2] != clean[at + 2]) {
        ++made.damaged;
        if (made.first == std::string::npos) made.first = at;
      }
    }
    return made;
  };
  std::string clean;
  std::string ignored;
  make_values_log(64, &clean, &ignored);  // four lines of sixteen values, 60 characters each
  const small_letters small = in_small_letters(4);
  // More damaged blocks than a count of NEON's lanes holds at once.
  const small_letters long_small = in_small_letters(700);
  // One damaged column in more lines than a count of NEON's lanes holds: the other fifteen
  // lanes count whole values all the way.
  std::string one_column;
  make_values_log(16 * 300, &one_column, &ignored);
  for (size_t line = 0; line < 300; ++line) one_column[60 * line + 10 + 3 * 7 + 1] = 'g';
  std::string cut = clean;
  cut[clean.find('=', 130) + 2] = '\n';  // a value of the third line
  const struct {
    const char* what;
    const std::string& log;
    size_t stored;
    uint64_t damaged;
    size_t first_damaged;
    uint64_t line_ends;
  } rows[] = {
      {"a clean read-out", clean, 64, 0, 0, 3},
      {"a read-out in small letters", small.log, 64, small.damaged, small.first, small.first / 60},
      {"a long read-out in small letters", long_small.log, 16 * 700, long_small.damaged,
       long_small.first, long_small.first / 60},
      {"a line end in a digit place", cut, 32, 0, 0, 2},
      {"one damaged column of a long read-out", one_column, 16 * 300, 300, 10 + 3 * 7, 0},
  };
  for_each_path([&](const decode_path& path) {
    if (path.blocks == nullptr) return;
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      const size_t start = row.log.find('=');
      std::vector<unsigned char> out(row.log.size());
      block_run run = {};
      path.blocks(row.log.data() + start, row.log.size() - start, out.data(), &run);
      EXPECT_EQ(run.stored, row.stored);
      EXPECT_EQ(run.damaged, row.damaged);
      if (row.damaged > 0) {
        EXPECT_EQ(run.first_damaged + start, row.first_damaged);
      }
      EXPECT_EQ(run.line_ends, row.line_ends);
    }
  });
}

// Lines of sixteen whole values with any text between them, of the 12 characters of a read-out
// ("\r\n" and an address) or a character fewer or more, with line ends of every kind at every
// place of it, also where the address stands, and a damaged value after them: every path must
// count the lines between the blocks as the plain one does, and take the same bytes.
TEST(LogDecode, TextBetweenLinesOfValuesCountsItsLineEnds) {
  const char* const kinds[] = {"\r\n", "\n", "\r", "\n\r", "\r\r", "\n\n", "\r\n\r\n", ""};
  std::vector<std::string> gaps;
  for (size_t length = 11; length <= 13; ++length) {
    for (const char* kind : kinds) {
      for (size_t at = 0; at + std::strlen(kind) <= length; ++at) {
        std::string gap = std::string(length - 10, ':') + "00000010: ";
        gap.replace(at, std::strlen(kind), kind);
        gaps.push_back(gap);
      }
    }
  }
  // Long text between lines: a CR LF astride the end of what the skip takes a word at a time,
  // and more line ends in one stretch than a byte can count.
  gaps.push_back(std::string(31, ' ') + "\r\n00000010: ");
  std::string many_lines;
  for (int line = 0; line < 300; ++line) many_lines += "\r\n";
  gaps.push_back(many_lines + "00000010: ");
  // Text longer than the vectors of a path count at once: a line end in every character, of each
  // kind alone, and CR LF at every place of a vector and across the edges of vectors and pieces.
  gaps.push_back(std::string(20000, '\n') + "00000010: ");
  gaps.push_back(std::string(20000, '\r') + "00000010: ");
  std::string shifted;
  for (size_t length = 0; length < 200; ++length) shifted += std::string(length, 'x') + "\r\n";
  gaps.push_back(shifted + "\n\r\r\n\n00000010: ");
  for_each_path([&](const decode_path& path) {
    for (const std::string& gap : gaps) {
      std::string log = "00: ";
      for (int line = 0; line < 5; ++line) {
        for (int value = 0; value < 16; ++value) {
          append_value(&log, static_cast<unsigned char>(line * 16 + value));
        }
        log += gap;
      }
      log += "=G1";
      decode_state plain_end;
      const std::string plain = decode_in_pieces(plain_decode_path(), log, log.size(), &plain_end);
      ASSERT_EQ(plain_end.first_damaged_line, line_at(log, plain_end.first_damaged_at));
      SCOPED_TRACE("between the lines: \"" + gap.substr(0, 40) + "\", " +
                   std::to_string(gap.size()) + " characters");
      // In one piece, and in pieces that end inside the text.
      for (size_t piece : {log.size(), size_t{997}}) {
        decode_state end;
        EXPECT_EQ(decode_in_pieces(path, log, piece, &end), plain);
        EXPECT_EQ(end.damaged_count, 1u);
        EXPECT_EQ(end.first_damaged_at, plain_end.first_damaged_at);
        EXPECT_EQ(end.first_damaged_line, plain_end.first_damaged_line);
      }
    }
  });
}

// Long text that ends in a lone value, its mark at every place of what the vectors take at once
// (128 characters with AVX2), with line ends of each kind just before the mark and just after it:
// the skip stops at the mark and counts the line ends before it, none after it, and a CR just
// before it once.
struct line_end {
  const char* text;
  const char* name;
};
const line_end LINE_END_KINDS[] = {{"\r\n", "CR LF"}, {"\n", "LF"},      {"\r", "CR"},
                                   {"\n\r", "LF CR"}, {"\r\r", "CR CR"}, {"", "none"}};

TEST(LogDecode, LongTextUpToALoneValueCountsTheLinesBeforeIt) {
  for_each_path([&](const decode_path& path) {
    for (const line_end& before : LINE_END_KINDS) {
      for (const line_end& after : LINE_END_KINDS) {
        for (size_t length = 200; length < 200 + 128; ++length) {
          const std::string log = "=01=02\r\n" + std::string(length, 'x') + before.text + "=41" +
                                  after.text + "\r\r\n\n" + std::string(7, 'y') + "=G1\r\n";
          SCOPED_TRACE(std::to_string(length) + " characters of text, " + before.name +
                       " before the value, " + after.name + " after it");
          for (size_t piece : {log.size(), size_t{97}}) {
            decode_state end;
            EXPECT_EQ(decode_in_pieces(path, log, piece, &end), std::string("\x01\x02\x41\x01"));
            EXPECT_EQ(end.damaged_count, 1u);
            EXPECT_EQ(end.first_damaged_at, log.rfind('='));
            EXPECT_EQ(end.first_damaged_line, line_at(log, end.first_damaged_at));
          }
        }
      }
    }
  });
}

// Text that ends less than a stretch of the vectors before the mark, of every length up to a few
// stretches, with line ends of each kind just before the mark: where the vectors stop after a
// CR, the LF after it is no line end of its own.
TEST(LogDecode, TextTheVectorsLeaveCountsTheLineEndAcrossTheirStop) {
  for_each_path([&](const decode_path& path) {
    for (const line_end& kind : LINE_END_KINDS) {
      for (size_t length = 0; length < 3 * 128; ++length) {
        const std::string log = "=01" + std::string(length, 'x') + kind.text + "=G1";
        SCOPED_TRACE(std::to_string(length) + " characters of text, then " + kind.name);
        decode_state end;
        EXPECT_EQ(decode_in_pieces(path, log, log.size(), &end), std::string("\x01\x01"));
        EXPECT_EQ(end.first_damaged_line, line_at(log, log.rfind('=')));
      }
    }
  });
}

// Random images written as logs the way reading scripts vary them (address text, line ends of
// every kind, lower-case noise and blanks between values, never an "=") decode back to the same
// bytes, whatever pieces the log arrives in. Half of the lines have no noise, so that whole
// blocks of values are common.
TEST(LogDecode, RandomImagesRoundTripThroughNoisyLogs) {
  for_each_path([](const decode_path& path) {
    std::mt19937 random(20261222);
    const char* noise = "abcdefxyz0123456789 :\t";
    const char* line_ends[] = {"\n", "\r\n", "\r"};
    for (int round = 0; round < 300; ++round) {
      std::string image(random() % 2000, '\0');
      for (char& byte : image) byte = static_cast<char>(random() % 256);
      std::string log;
      bool quiet = false;
      for (size_t i = 0; i < image.size(); ++i) {
        if (i % 16 == 0) {
          log += std::to_string(i) + ": ";
          quiet = random() % 2 == 0;
        }
        for (size_t n = quiet ? 0 : random() % 3; n > 0; --n) {
          log += noise[random() % std::strlen(noise)];
        }
        append_value(&log, static_cast<unsigned char>(image[i]));
        if (i % 16 == 15) log += line_ends[random() % 3];
      }
      decode_state end;
      const size_t piece = 1 + random() % (log.size() + 1);
      EXPECT_EQ(decode_in_pieces(path, log, piece, &end), image) << "round " << round;
      EXPECT_EQ(end.byte_count, image.size()) << "round " << round;
    }
  });
}

TEST(LogDecode, EveryByteValueRoundTrips) {
  for_each_path([](const decode_path& path) {
    std::string log;
    std::string image;
    for (int value = 0; value < 256; ++value) {
      append_value(&log, static_cast<unsigned char>(value));
      if (value % 16 == 15) log += "\r\n";
      image += static_cast<char>(value);
    }
    decode_state end;
    EXPECT_EQ(decode_in_pieces(path, log, log.size(), &end), image);
    EXPECT_EQ(end.byte_count, 256u);
  });
}

// An image of 4 GiB or more is counted right, not modulo 2^32.
TEST(LogDecode, ByteCountGoesBeyondFourGiB) {
  decode_state state;
  start_decoding(&state);
  state.byte_count = 0xFFFFFFFF;
  unsigned char out[8];
  EXPECT_EQ(decode_log_text(&state, "=12=34", 6, out), 2u);
  EXPECT_EQ(state.byte_count, uint64_t{0x100000001});
}

// As many damaged values as a log of several GiB can hold are counted right, not modulo 2^32.
TEST(LogDecode, DamageCountGoesBeyondFourGiB) {
  decode_state state;
  start_decoding(&state);
  state.damaged_count = 0xFFFFFFFF;
  state.first_damaged_at = 7;
  unsigned char out[8];
  EXPECT_EQ(decode_log_text(&state, "=G1=a", 5, out), 1u);
  finish_decoding(&state);
  EXPECT_EQ(state.damaged_count, uint64_t{0x100000001});
  EXPECT_EQ(state.first_damaged_at, 7u);
}

// Lines end at LF, CR LF and CR alone, also when a piece ends between the CR and the LF: the
// line of a damaged value after them, by every path.
TEST(LogDecode, LineEndsCountedInPieces) {
  const struct {
    const char* text;
    uint64_t ended;
  } rows[] = {
      {"", 0},
      {"no line end", 0},
      {"a\nb\nc", 2},
      {"a\r\nb\r\n", 2},
      {"a\rb\r", 2},
      {"\n\n", 2},
      {"\r\r", 2},
      {"\r\n\r\n\r", 3},
      {"\n\r", 2},
      {"\r\n\n", 2},
      {"x\r\ny\rz\n", 3},
      {"=12\r\n=34\r=56\n", 3},
      // The line end and address between two lines of a read-out after another line end, also
      // where a piece ends between them.
      {"..text.. =12\r\r\n00000010: ", 2},
      {"..text.. =12\n\r\n00000010: ", 2},
      {"..text.. =12\r\r00000010: ", 2},
  };
  for_each_path([&](const decode_path& path) {
    for (const auto& row : rows) {
      const std::string text = std::string(row.text) + "=G1";
      for (size_t piece = 1; piece <= text.size() + 1; ++piece) {
        decode_state end;
        decode_in_pieces(path, text, piece, &end);
        EXPECT_EQ(end.first_damaged_line, row.ended + 1)
            << "\"" << row.text << "\" in pieces of " << piece;
      }
    }
  });
}

// The table of paths ends with the plain one, which runs everywhere, and the program decodes by
// the fastest path that this processor runs.
TEST(LogDecode, PlainPathEndsTheTableAndTheProgramTakesTheFastest) {
  EXPECT_STREQ(plain_decode_path().name, "plain");
  EXPECT_EQ(plain_decode_path().blocks, nullptr);
  EXPECT_TRUE(plain_decode_path().runs_here());
  EXPECT_TRUE(fastest_decode_path().runs_here());
  EXPECT_EQ(&chosen_decode_path(), &fastest_decode_path());
  std::string running;
  for (const decode_path& path : all_decode_paths()) {
    if (path.runs_here()) running += std::string(" ") + path.name;
  }
  std::cout << "decoding paths this processor runs:" << running << "\n";
}

}  // namespace
