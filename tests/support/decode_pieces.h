// The decoder fed a log in pieces, as the file shell feeds it, for the tests and the fuzzer.
#ifndef HALVEK_TESTS_SUPPORT_DECODE_PIECES_H_
#define HALVEK_TESTS_SUPPORT_DECODE_PIECES_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "convert/decode/log_decode.h"
#include "convert/decode/log_encoding.h"

// The plain path: the last of the table, and the one every other path must agree with.
inline const decode_path& plain_decode_path() {
  const decode_path_table paths = all_decode_paths();
  return paths.first[paths.count - 1];
}

// Decodes `length` characters of `text` by `path`, in pieces whose lengths `next_piece()`
// gives, and ends the log. Each piece is read from a copy of exactly its length, and its bytes
// go to a buffer of exactly that length, so that a read past the piece or a write past what the
// decoder may use is caught (by AddressSanitizer, or here). Stores the decoder's final state,
// with its count and its findings, in `*final`.
template <typename NextPiece>
std::string decode_in_pieces(const decode_path& path, const char* text, size_t length,
                             NextPiece next_piece, decode_state* final) {
  decode_state state;
  start_decoding(&state);
  std::string image;
  for (size_t at = 0; at < length;) {
    size_t piece = next_piece();
    if (piece > length - at) piece = length - at;
    const std::vector<char> in(text + at, text + at + piece);
    std::vector<unsigned char> out(piece);
    const size_t stored = decode_log_text_by(path, &state, in.data(), piece, out.data());
    if (stored > piece) std::abort();
    image.append(reinterpret_cast<const char*>(out.data()), stored);
    at += piece;
  }
  finish_decoding(&state);
  *final = state;
  return image;
}

// The same in pieces of `piece` characters (the last may be shorter).
inline std::string decode_in_pieces(const decode_path& path, const std::string& log, size_t piece,
                                    decode_state* final) {
  const auto same_piece = [piece] { return piece; };
  return decode_in_pieces(path, log.data(), log.size(), same_piece, final);
}

// Decodes the `length` bytes at `bytes`, a log stored as `encoding`, as the converter reads a
// file: in pieces whose lengths `next_piece()` gives, each turned into one byte a character in a
// copy of exactly its length, then decoded by `path`.
template <typename NextPiece>
std::string decode_stored_in_pieces(const decode_path& path, log_encoding encoding,
                                    const char* bytes, size_t length, NextPiece next_piece,
                                    decode_state* final) {
  decode_state state;
  start_decoding(&state);
  wide_text_state wide;
  start_wide_text(&wide, encoding, reinterpret_cast<const unsigned char*>(bytes), length);
  std::string image;
  const auto decode = [&](const char* characters, size_t count) {
    const std::vector<char> in(characters, characters + count);
    std::vector<unsigned char> out(count);
    const size_t stored = decode_log_text_by(path, &state, in.data(), count, out.data());
    if (stored > count) std::abort();
    image.append(reinterpret_cast<const char*>(out.data()), stored);
  };
  for (size_t at = 0; at < length;) {
    size_t piece = next_piece();
    if (piece > length - at) piece = length - at;
    std::vector<char> text(bytes + at, bytes + at + piece);
    const size_t count = take_wide_text(&wide, text.data(), piece);
    if (count > piece) std::abort();
    decode(text.data(), count);
    at += piece;
  }
  char last = 0;
  // At most the one character `last` holds; GCC 14 cannot see that bound by itself and takes
  // the copy for a read past `last` (-Warray-bounds).
  const size_t count = finish_wide_text(&wide, &last);
  if (count > 1) std::abort();
  decode(&last, count);
  finish_decoding(&state);
  *final = state;
  return image;
}

#endif  // HALVEK_TESTS_SUPPORT_DECODE_PIECES_H_
