// The decoder fed a log in pieces, as the file shell feeds it, for the tests and the fuzzer.
#ifndef HALVEK_TESTS_SUPPORT_DECODE_PIECES_H_
#define HALVEK_TESTS_SUPPORT_DECODE_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/log_decode.h"

// The decoding paths, plain first; a test runs each that can_decode_with() allows here.
constexpr decode_path DECODE_PATHS[] = {DECODE_PLAIN, DECODE_SSE2, DECODE_AVX2};

inline const char* decode_path_name(decode_path path) {
  switch (path) {
    case DECODE_PLAIN:
      return "plain";
    case DECODE_SSE2:
      return "SSE2";
    case DECODE_AVX2:
      return "AVX2";
  }
  return "?";
}

// Decodes `length` characters of `text` by `path`, in pieces whose lengths `next_piece()`
// gives. Each piece's bytes go to a buffer of exactly the piece's length, so that a write past
// what the decoder may use is caught (by AddressSanitizer, or here). Stores the decoder's own
// byte count in `*count`.
template <typename NextPiece>
std::string decode_in_pieces(decode_path path, const char* text, size_t length,
                             NextPiece next_piece, uint64_t* count) {
  decode_state state;
  start_decoding(&state);
  std::string image;
  for (size_t at = 0; at < length;) {
    size_t piece = next_piece();
    if (piece > length - at) piece = length - at;
    std::vector<unsigned char> out(piece);
    const size_t stored = decode_log_text_by(path, &state, text + at, piece, out.data());
    if (stored > piece) std::abort();
    image.append(reinterpret_cast<const char*>(out.data()), stored);
    at += piece;
  }
  *count = state.byte_count;
  return image;
}

// The same in pieces of `piece` characters (the last may be shorter).
inline std::string decode_in_pieces(decode_path path, const std::string& log, size_t piece,
                                    uint64_t* count) {
  return decode_in_pieces(
      path, log.data(), log.size(), [piece] { return piece; }, count);
}

#endif  // HALVEK_TESTS_SUPPORT_DECODE_PIECES_H_
