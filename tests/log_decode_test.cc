#include "convert/log_decode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "edge_cases.h"
#include "scratch.h"

namespace {

// Decodes `log` cut into pieces of `piece` characters (the last may be shorter).
std::string decode_in_pieces(const std::string& log, size_t piece, uint64_t* count) {
  decode_state state;
  start_decoding(&state);
  std::string image;
  for (size_t at = 0; at < log.size(); at += piece) {
    const std::string part = log.substr(at, piece);
    std::string out(part.size(), '\0');
    const size_t stored = decode_log_text(&state, part.data(), part.size(),
                                          reinterpret_cast<unsigned char*>(&out[0]));
    image.append(out, 0, stored);
  }
  *count = state.byte_count;
  return image;
}

TEST(LogDecode, EdgeCasesInOnePiece) {
  for (const edge_case& row : EDGE_CASES) {
    uint64_t count = 0;
    EXPECT_EQ(decode_in_pieces(row.log, row.log.size() + 1, &count), row.image) << row.what;
    EXPECT_EQ(count, row.image.size()) << row.what;
  }
}

// The scan's state carries a value across the end of a piece, so any cut gives the same image.
TEST(LogDecode, EdgeCasesInPiecesOfEverySize) {
  for (const edge_case& row : EDGE_CASES) {
    for (size_t piece = 1; piece <= row.log.size(); ++piece) {
      uint64_t count = 0;
      EXPECT_EQ(decode_in_pieces(row.log, piece, &count), row.image)
          << row.what << ", pieces of " << piece;
      EXPECT_EQ(count, row.image.size()) << row.what << ", pieces of " << piece;
    }
  }
}

// Random images written as logs the way reading scripts vary them (address text, line ends of
// every kind, lower-case noise and blanks between values, never an "=") decode back to the same
// bytes, whatever pieces the log arrives in.
TEST(LogDecode, RandomImagesRoundTripThroughNoisyLogs) {
  std::mt19937 random(20261222);
  const char* noise = "abcdefxyz0123456789 :\t";
  const char* line_ends[] = {"\n", "\r\n", "\r"};
  for (int round = 0; round < 300; ++round) {
    std::string image(random() % 2000, '\0');
    for (char& byte : image) byte = static_cast<char>(random() % 256);
    std::string log;
    for (size_t i = 0; i < image.size(); ++i) {
      if (i % 16 == 0) log += std::to_string(i) + ": ";
      for (size_t n = random() % 3; n > 0; --n) log += noise[random() % std::strlen(noise)];
      append_value(&log, static_cast<unsigned char>(image[i]));
      if (i % 16 == 15) log += line_ends[random() % 3];
    }
    uint64_t count = 0;
    const size_t piece = 1 + random() % (log.size() + 1);
    EXPECT_EQ(decode_in_pieces(log, piece, &count), image) << "round " << round;
    EXPECT_EQ(count, image.size()) << "round " << round;
  }
}

TEST(LogDecode, EveryByteValueRoundTrips) {
  std::string log;
  std::string image;
  for (int value = 0; value < 256; ++value) {
    append_value(&log, static_cast<unsigned char>(value));
    if (value % 16 == 15) log += "\r\n";
    image += static_cast<char>(value);
  }
  uint64_t count = 0;
  EXPECT_EQ(decode_in_pieces(log, log.size(), &count), image);
  EXPECT_EQ(count, 256u);
}

}  // namespace
