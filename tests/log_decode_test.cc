#include "convert/log_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "decode_pieces.h"
#include "edge_cases.h"
#include "log_text.h"

namespace {

// Runs `check` for each decoding path this processor can run, naming the path in failures.
template <typename Check>
void for_each_path(Check check) {
  for (decode_path path : DECODE_PATHS) {
    if (!can_decode_with(path)) continue;
    SCOPED_TRACE(std::string("decoding path ") + decode_path_name(path));
    check(path);
  }
}

TEST(LogDecode, EdgeCasesInOnePiece) {
  for_each_path([](decode_path path) {
    for (const edge_case& row : EDGE_CASES) {
      uint64_t count = 0;
      EXPECT_EQ(decode_in_pieces(path, row.log, row.log.size() + 1, &count), row.image) << row.what;
      EXPECT_EQ(count, row.image.size()) << row.what;
    }
  });
}

// The scan's state carries a value across the end of a piece, so any cut gives the same image.
TEST(LogDecode, EdgeCasesInPiecesOfEverySize) {
  for_each_path([](decode_path path) {
    for (const edge_case& row : EDGE_CASES) {
      for (size_t piece = 1; piece <= row.log.size(); ++piece) {
        uint64_t count = 0;
        EXPECT_EQ(decode_in_pieces(path, row.log, piece, &count), row.image)
            << row.what << ", pieces of " << piece;
        EXPECT_EQ(count, row.image.size()) << row.what << ", pieces of " << piece;
      }
    }
  });
}

// A block of sixteen values in which one value is not whole, at each place of the block and in
// each way a value can fail to be whole, inside a line of whole values: every path must give
// the bytes of the plain one.
TEST(LogDecode, BlockWithOneValueNotWholeDecodesAsPlain) {
  const struct {
    const char* what;
    size_t offset;  // 1 for the first digit, 2 for the second
    char ch;
  } breaks[] = {
      {"a mark as first digit", 1, '='}, {"a mark as second digit", 2, '='},
      {"LF as first digit", 1, '\n'},    {"CR as first digit", 1, '\r'},
      {"LF as second digit", 2, '\n'},   {"CR as second digit", 2, '\r'},
      {"a mark lost", 0, 'x'},
  };
  std::string line;
  std::string ignored;
  make_values_log(40, &line, &ignored);
  const size_t first_mark = line.find('=');
  for_each_path([&](decode_path path) {
    for (const auto& row : breaks) {
      for (size_t value = 0; value < 20; ++value) {
        std::string log = line;
        log[first_mark + 3 * value + row.offset] = row.ch;
        uint64_t plain_count = 0;
        const std::string plain = decode_in_pieces(DECODE_PLAIN, log, log.size(), &plain_count);
        uint64_t count = 0;
        EXPECT_EQ(decode_in_pieces(path, log, log.size(), &count), plain)
            << row.what << " at value " << value;
        EXPECT_EQ(count, plain_count) << row.what << " at value " << value;
      }
    }
  });
}

// Random images written as logs the way reading scripts vary them (address text, line ends of
// every kind, lower-case noise and blanks between values, never an "=") decode back to the same
// bytes, whatever pieces the log arrives in. Half of the lines have no noise, so that whole
// blocks of values are common.
TEST(LogDecode, RandomImagesRoundTripThroughNoisyLogs) {
  for_each_path([](decode_path path) {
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
      uint64_t count = 0;
      const size_t piece = 1 + random() % (log.size() + 1);
      EXPECT_EQ(decode_in_pieces(path, log, piece, &count), image) << "round " << round;
      EXPECT_EQ(count, image.size()) << "round " << round;
    }
  });
}

TEST(LogDecode, EveryByteValueRoundTrips) {
  for_each_path([](decode_path path) {
    std::string log;
    std::string image;
    for (int value = 0; value < 256; ++value) {
      append_value(&log, static_cast<unsigned char>(value));
      if (value % 16 == 15) log += "\r\n";
      image += static_cast<char>(value);
    }
    uint64_t count = 0;
    EXPECT_EQ(decode_in_pieces(path, log, log.size(), &count), image);
    EXPECT_EQ(count, 256u);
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

// A vector path that this processor has is the one the decoder takes.
TEST(LogDecode, FastestPathIsOneThisProcessorRuns) {
  EXPECT_TRUE(can_decode_with(fastest_decode_path()));
  EXPECT_TRUE(can_decode_with(DECODE_PLAIN));
  if (can_decode_with(DECODE_AVX2)) {
    EXPECT_EQ(fastest_decode_path(), DECODE_AVX2);
  } else if (can_decode_with(DECODE_SSE2)) {
    EXPECT_EQ(fastest_decode_path(), DECODE_SSE2);
  }
}

}  // namespace
