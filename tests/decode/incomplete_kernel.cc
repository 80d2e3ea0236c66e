// A kernel of plain GCC vectors with every member that check_kernel asks for, each of which the
// build of this file may leave out (-DLEAVE_OUT_name): check_kernel_members.py compiles it once
// whole, which must pass, and once without each member, which must fail with that member's name.
// Only checked, never run: the members' bodies are the least that compiles.
#define BLOCK_CODE
#include "convert/decode/value_blocks_loop.h"

namespace {

struct test_kernel {
  using vector = bytes<16>;
#ifndef LEAVE_OUT_chars
  using chars = vector;
#endif
#ifndef LEAVE_OUT_WIDTH
  static constexpr size_t WIDTH = 16;
#endif
#ifndef LEAVE_OUT_mask
  using mask = uint32_t;
#endif
#ifndef LEAVE_OUT_BITS_PER_PLACE
  static constexpr unsigned BITS_PER_PLACE = 1;
#endif
#ifndef LEAVE_OUT_MARK_BITS
  static constexpr unsigned MARK_BITS = 1;
#endif
#ifndef LEAVE_OUT_DIGIT_VECTORS
  static constexpr size_t DIGIT_VECTORS = 2;
#endif
#ifndef LEAVE_OUT_counts
  using counts = vector;
#endif
#ifndef LEAVE_OUT_block
  using block = block_parts<vector, uint32_t, 2>;
#endif
#ifndef LEAVE_OUT_splat
  vector splat(uint8_t n) const {
    return vector{} + n;
  }
#endif
#ifndef LEAVE_OUT_load
  vector load(const char*) const {
    return vector{};
  }
#endif
#ifndef LEAVE_OUT_hold
  vector hold(vector v) const {
    return v;
  }
#endif
#ifndef LEAVE_OUT_eq
  vector eq(vector a, vector b) const {
    return (vector)(a == b);
  }
#endif
#ifndef LEAVE_OUT_le
  vector le(vector a, vector b) const {
    return (vector)(a <= b);
  }
#endif
#ifndef LEAVE_OUT_sub
  vector sub(vector a, vector b) const {
    return a - b;
  }
#endif
#ifndef LEAVE_OUT_and_
  vector and_(vector a, vector b) const {
    return a & b;
  }
#endif
#ifndef LEAVE_OUT_or_
  vector or_(vector a, vector b) const {
    return a | b;
  }
#endif
#ifndef LEAVE_OUT_and_not
  vector and_not(vector a, vector b) const {
    return a & ~b;
  }
#endif
#ifndef LEAVE_OUT_any
  bool any(vector) const {
    return false;
  }
#endif
#ifndef LEAVE_OUT_all
  bool all(vector) const {
    return false;
  }
#endif
#ifndef LEAVE_OUT_to_mask
  uint32_t to_mask(vector) const {
    return 0;
  }
#endif
#ifndef LEAVE_OUT_bit_count
  static size_t bit_count(uint64_t) {
    return 0;
  }
#endif
#ifndef LEAVE_OUT_no_counts
  vector no_counts() const {
    return vector{};
  }
#endif
#ifndef LEAVE_OUT_add_lanes
  vector add_lanes(vector c, vector v) const {
    return c - v;
  }
#endif
#ifndef LEAVE_OUT_sum
  uint64_t sum(vector) const {
    return 0;
  }
#endif
#ifndef LEAVE_OUT_split_block
  block_parts<vector, uint32_t, 2> split_block(const char*) const {
    return {};
  }
#endif
#ifndef LEAVE_OUT_store_bytes
  void store_bytes(const vector (&)[2], unsigned char*) const {}
#endif
#ifndef LEAVE_OUT_value_lanes
  vector value_lanes(const vector (&)[2]) const {
    return vector{};
  }
#endif
};

static_assert(check_kernel<test_kernel>(), "");

}  // namespace
