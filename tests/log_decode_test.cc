#include "convert/log_decode.h"

#include <gtest/gtest.h>

#include <string>

#include "edge_cases.h"

namespace {

// Decodes `log` cut into pieces of `piece` characters (the last may be shorter).
std::string decode_in_pieces(const std::string& log, size_t piece, uint32_t* count) {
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
    uint32_t count = 0;
    EXPECT_EQ(decode_in_pieces(row.log, row.log.size() + 1, &count), row.image) << row.what;
    EXPECT_EQ(count, row.image.size()) << row.what;
  }
}

// The scan's state carries a value across the end of a piece, so any cut gives the same image.
TEST(LogDecode, EdgeCasesInPiecesOfEverySize) {
  for (const edge_case& row : EDGE_CASES) {
    for (size_t piece = 1; piece <= row.log.size(); ++piece) {
      uint32_t count = 0;
      EXPECT_EQ(decode_in_pieces(row.log, piece, &count), row.image)
          << row.what << ", pieces of " << piece;
      EXPECT_EQ(count, row.image.size()) << row.what << ", pieces of " << piece;
    }
  }
}

TEST(LogDecode, EveryByteValueRoundTrips) {
  const char* hex = "0123456789ABCDEF";
  std::string log;
  std::string image;
  for (int value = 0; value < 256; ++value) {
    log += '=';
    log += hex[value / 16];
    log += hex[value % 16];
    if (value % 16 == 15) log += "\r\n";
    image += static_cast<char>(value);
  }
  uint32_t count = 0;
  EXPECT_EQ(decode_in_pieces(log, log.size(), &count), image);
  EXPECT_EQ(count, 256u);
}

}  // namespace
