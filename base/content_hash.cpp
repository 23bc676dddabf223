/*
 * Consumes input of 32 bytes or more in stripes spread over four lanes, folds the lanes into one
 * value, then adds the length, mixes in the bytes left over and scrambles the result so that high
 * bits reach the low ones. Shorter input skips the lanes. The arithmetic relies on unsigned 64-bit
 * wraparound throughout.
 */
#include "base/content_hash.h"

namespace {

constexpr uint64_t PRIME_1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t PRIME_2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t PRIME_3 = 0x165667B19E3779F9ull;
constexpr uint64_t PRIME_4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t PRIME_5 = 0x27D4EB2F165667C5ull;

// bits must lie between 1 and 63, since a shift by 64 is undefined.
uint64_t rotate_left(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// Little-endian reads, assembled byte by byte.
uint64_t read_64(const unsigned char *p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | p[i];
  return value;
}

uint64_t read_32(const unsigned char *p) {
  // Without the casts p[3] << 24 would be signed int arithmetic, and a top byte of 0x80 or more
  // would spill into the upper half.
  return static_cast<uint64_t>(p[0]) | static_cast<uint64_t>(p[1]) << 8 | static_cast<uint64_t>(p[2]) << 16 |
         static_cast<uint64_t>(p[3]) << 24;
}

uint64_t round_step(uint64_t accumulator, uint64_t input) {
  accumulator += input * PRIME_2;
  accumulator = rotate_left(accumulator, 31);
  return accumulator * PRIME_1;
}

uint64_t merge_round(uint64_t hash, uint64_t lane) {
  hash ^= round_step(0, lane);
  return hash * PRIME_1 + PRIME_4;
}

}  // namespace

uint64_t hash_content(const void *data, size_t size) {
  const auto *p = static_cast<const unsigned char *>(data);
  const unsigned char *end = p + size;
  uint64_t hash;
  if (size >= 32) {
    uint64_t lane_1 = PRIME_1 + PRIME_2;
    uint64_t lane_2 = PRIME_2;
    uint64_t lane_3 = 0;
    uint64_t lane_4 = 0 - PRIME_1;
    // The last place a full stripe can start. With size 70 it is offset 38: stripes run at 0 and
    // 32, p stops at 64, and the 6 bytes left take one 4-byte step and two single ones.
    const unsigned char *last_stripe = end - 32;
    do {
      lane_1 = round_step(lane_1, read_64(p));
      lane_2 = round_step(lane_2, read_64(p + 8));
      lane_3 = round_step(lane_3, read_64(p + 16));
      lane_4 = round_step(lane_4, read_64(p + 24));
      p += 32;
    } while (p <= last_stripe);
    hash = rotate_left(lane_1, 1) + rotate_left(lane_2, 7) + rotate_left(lane_3, 12) + rotate_left(lane_4, 18);
    hash = merge_round(hash, lane_1);
    hash = merge_round(hash, lane_2);
    hash = merge_round(hash, lane_3);
    hash = merge_round(hash, lane_4);
  } else {
    hash = PRIME_5;
  }
  hash += static_cast<uint64_t>(size);
  while (end - p >= 8) {
    hash ^= round_step(0, read_64(p));
    hash = rotate_left(hash, 27) * PRIME_1 + PRIME_4;
    p += 8;
  }
  if (end - p >= 4) {
    hash ^= read_32(p) * PRIME_1;
    hash = rotate_left(hash, 23) * PRIME_2 + PRIME_3;
    p += 4;
  }
  while (p < end) {
    hash ^= *p * PRIME_5;
    hash = rotate_left(hash, 11) * PRIME_1;
    ++p;
  }
  hash ^= hash >> 33;
  hash *= PRIME_2;
  hash ^= hash >> 29;
  hash *= PRIME_3;
  hash ^= hash >> 32;
  return hash;
}
