// The rules of the fast paths over kernels of 16, 32 and 64 characters a vector, made of nothing
// but the vector operations that GCC and Clang give every processor (no instruction set of its
// own, so the test runs everywhere): at each width, with the marks as lanes or as a number, the
// block decoder and the text skipper must give what the plain path gives.
#define BLOCK_CODE
#include "convert/decode/value_blocks_loop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "decode_pieces.h"
#include "edge_cases.h"
#include "log_text.h"

namespace {

// A kernel of N lanes whose digits stand as NEON's (N 16: first digits, then second digits),
// AVX2's (N 32: the two digits of a value side by side) or further apart (N 64: a value's
// digits every fourth lane, the lanes between them a digit "0" that is no value's).
template <size_t N, bool MARKS_AS_LANES>
struct portable_kernel : byte_vectors<bytes<N>> {
  using typename byte_vectors<bytes<N>>::chars;
  using counts = chars;
  using mask = uint64_t;
  static constexpr unsigned BITS_PER_PLACE = 1;
  static constexpr unsigned MARK_BITS = 1;
  static constexpr size_t DIGIT_VECTORS = N == 16 ? 2 : 1;
  static constexpr size_t SPREAD = N / 16;  // lanes a value
  using block = block_parts<chars, mask, DIGIT_VECTORS,
                            typename std::conditional<MARKS_AS_LANES, chars, uint64_t>::type>;

  static chars hold(chars v) {
    return v;
  }
  static mask to_mask(chars v) {
    mask m = 0;
    for (size_t i = 0; i < N; ++i) m |= mask{v[i] != 0} << i;
    return m;
  }
  static bool any(chars v) {
    return to_mask(v) != 0;
  }
  static bool all(chars v) {
    return to_mask(v) == (N == 64 ? ~mask{0} : (mask{1} << N) - 1);
  }
  static size_t bit_count(uint64_t bits) {
    return static_cast<size_t>(__builtin_popcountll(bits));
  }
  static uint64_t sum(counts c) {
    uint64_t total = 0;
    for (size_t i = 0; i < N; ++i) total += c[i];
    return total;
  }

  static block split_block(const char* p) {
    block b{};
    chars marks = byte_vectors<bytes<N>>::splat(0xFF);
    for (size_t i = 0; i < DIGIT_VECTORS; ++i) b.digits[i] = byte_vectors<bytes<N>>::splat('0');
    uint64_t mark_bits = 0;
    for (size_t value = 0; value < BLOCK_VALUES; ++value) {
      const bool marked = p[3 * value] == VALUE_MARK;
      marks[value * SPREAD] = marked ? 0xFF : 0;
      mark_bits |= uint64_t{marked} << value;
      for (size_t digit = 0; digit < 2; ++digit) {
        const auto ch = static_cast<unsigned char>(p[3 * value + 1 + digit]);
        if (N == 16) {
          b.digits[digit][value] = ch;
        } else {
          b.digits[0][value * SPREAD + digit] = ch;
        }
      }
    }
    if constexpr (MARKS_AS_LANES) {
      b.marks = marks;
    } else {
      b.marks = mark_bits;
    }
    mask crs = 0;
    mask lfs = 0;
    for (size_t i = 0; i < 16; ++i) {
      const char ch = p[BLOCK_LENGTH + i];
      b.gap_marks |= mask{ch == VALUE_MARK} << i;
      crs |= mask{ch == CARRIAGE_RETURN} << i;
      lfs |= mask{ch == LINE_FEED} << i;
    }
    b.gap_line_ends = line_end_places(lfs, crs << 1);
    return b;
  }
  static void store_bytes(const chars (&values)[DIGIT_VECTORS], unsigned char* out) {
    for (size_t value = 0; value < BLOCK_VALUES; ++value) {
      const unsigned high = N == 16 ? values[0][value] : values[0][value * SPREAD];
      const unsigned low = N == 16 ? values[1][value] : values[0][value * SPREAD + 1];
      out[value] = static_cast<unsigned char>(16 * high + low);
    }
  }
  static chars value_lanes(const chars (&is_digit)[DIGIT_VECTORS]) {
    chars lanes = byte_vectors<bytes<N>>::splat(0);
    for (size_t value = 0; value < BLOCK_VALUES; ++value) {
      const bool first = N == 16 ? is_digit[0][value] : is_digit[0][value * SPREAD];
      const bool second = N == 16 ? is_digit[1][value] : is_digit[0][value * SPREAD + 1];
      lanes[value * SPREAD] = first && second ? 0xFF : 0;
    }
    return lanes;
  }
};

using portable_16 = portable_kernel<16, true>;
using portable_32 = portable_kernel<32, false>;
using portable_64 = portable_kernel<64, true>;

}  // namespace

VALUE_BLOCK_PATH(portable_16, portable_16)
VALUE_BLOCK_PATH(portable_32, portable_32)
VALUE_BLOCK_PATH(portable_64, portable_64)

namespace {

bool always() {
  return true;
}

const decode_path PORTABLE_PATHS[] = {
    {"16 lanes, marks as lanes", always, decode_value_blocks_portable_16, skip_text_portable_16},
    {"32 lanes, marks as a number", always, decode_value_blocks_portable_32, skip_text_portable_32},
    {"64 lanes, marks as lanes", always, decode_value_blocks_portable_64, skip_text_portable_64},
};

// Decodes `log` by `path` and by the plain path in pieces of `piece`, and compares all they find.
void expect_as_plain(const decode_path& path, const std::string& log, size_t piece) {
  decode_state plain;
  decode_state end;
  const std::string expected = decode_in_pieces(plain_decode_path(), log, piece, &plain);
  EXPECT_EQ(decode_in_pieces(path, log, piece, &end), expected);
  EXPECT_EQ(end.damaged_count, plain.damaged_count);
  EXPECT_EQ(end.first_damaged_at, plain.first_damaged_at);
  EXPECT_EQ(end.first_damaged_line, plain.first_damaged_line);
}

TEST(KernelWidths, EdgeCasesAmongLinesGiveWhatThePlainPathGives) {
  std::string lines;
  std::string ignored;
  make_values_log(64, &lines, &ignored);
  for (const decode_path& path : PORTABLE_PATHS) {
    for (const edge_case& row : EDGE_CASES) {
      SCOPED_TRACE(std::string(path.name) + ": " + row.what);
      const std::string log = lines + row.log + lines;
      for (size_t piece : {size_t{1}, size_t{7}, size_t{61}, size_t{300}, log.size()}) {
        expect_as_plain(path, log, piece);
      }
    }
  }
}

// Read-outs with text between their lines of every kind: long stretches of text with line ends
// of each kind and lone marks, damaged values, small letters and control characters in digit
// places, in pieces of random size.
TEST(KernelWidths, NoisyLogsGiveWhatThePlainPathGives) {
  // A read-out's address, a short one, and one that ends in a CR where a read-out's ends.
  const char* const ADDRESSES[] = {"%08zX: ", "%zu: ", "%08zX:\r"};
  const char* texts[] = {"\r\n", "\n", "\r", "\r\r\n", "\n\r", " text ", "\t", "=", "==", "=G"};
  for (const decode_path& path : PORTABLE_PATHS) {
    std::mt19937 random(20270104);
    for (int round = 0; round < 200; ++round) {
      std::string log;
      for (size_t line = 0; line < 1 + random() % 40; ++line) {
        char address[16];
        std::snprintf(address, sizeof address, ADDRESSES[random() % 3], 16 * line);
        log += address;
        for (size_t value = 0; value < 16; ++value) {
          append_value(&log, static_cast<unsigned char>(random()));
          if (random() % 64 == 0) log[log.size() - 1 - random() % 2] = "a\t\r\n=G"[random() % 6];
        }
        for (size_t n = random() % 3 == 0 ? random() % 400 : 0; n > 0; --n) {
          log += random() % 8 == 0 ? texts[random() % 10] : "x";
        }
        log += texts[random() % 3];
      }
      SCOPED_TRACE(std::string(path.name) + ", round " + std::to_string(round));
      expect_as_plain(path, log, 1 + random() % (log.size() + 1));
    }
  }
}

}  // namespace
