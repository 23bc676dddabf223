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

// The lanes' start values, and the lanes merged into one hash (32 bytes or
// more in all).
void start_lanes(uint64_t lanes[4]) {
  lanes[0] = PRIME_1 + PRIME_2;
  lanes[1] = PRIME_2;
  lanes[2] = 0;
  lanes[3] = 0 - PRIME_1;
}

void add_stripe(uint64_t lanes[4], const unsigned char *p) {
  lanes[0] = round_step(lanes[0], read_64(p));
  lanes[1] = round_step(lanes[1], read_64(p + 8));
  lanes[2] = round_step(lanes[2], read_64(p + 16));
  lanes[3] = round_step(lanes[3], read_64(p + 24));
}

uint64_t merge_lanes(const uint64_t lanes[4]) {
  uint64_t hash = rotate_left(lanes[0], 1) + rotate_left(lanes[1], 7) + rotate_left(lanes[2], 12) +
                  rotate_left(lanes[3], 18);
  for (int i = 0; i < 4; ++i) hash = merge_round(hash, lanes[i]);
  return hash;
}

// The bytes after the last whole stripe, the length and the final mix.
uint64_t finish_hash(uint64_t hash, uint64_t total, const unsigned char *p, const unsigned char *end) {
  hash += total;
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

}  // namespace

uint64_t hash_content(const void *data, size_t size) {
  const auto *p = static_cast<const unsigned char *>(data);
  const unsigned char *end = p + size;
  uint64_t hash = PRIME_5;
  if (size >= 32) {
    uint64_t lanes[4];
    start_lanes(lanes);
    for (; end - p >= 32; p += 32) add_stripe(lanes, p);
    hash = merge_lanes(lanes);
  }
  return finish_hash(hash, size, p, end);
}

void begin_content_hash(content_hash_state *state) {
  start_lanes(state->lanes);
  state->stripe_bytes = 0;
  state->total_bytes = 0;
}

void add_to_content_hash(content_hash_state *state, const void *data, size_t size) {
  const auto *p = static_cast<const unsigned char *>(data);
  const unsigned char *end = p + size;
  state->total_bytes += size;
  if (state->stripe_bytes > 0) {
    size_t take = 32 - state->stripe_bytes < size ? 32 - state->stripe_bytes : size;
    for (size_t i = 0; i < take; ++i) state->stripe[state->stripe_bytes + i] = p[i];
    state->stripe_bytes += take;
    p += take;
    if (state->stripe_bytes < 32) return;
    add_stripe(state->lanes, state->stripe);
    state->stripe_bytes = 0;
  }
  for (; end - p >= 32; p += 32) add_stripe(state->lanes, p);
  for (size_t i = 0; p + i < end; ++i) state->stripe[i] = p[i];
  state->stripe_bytes = static_cast<size_t>(end - p);
}

uint64_t finish_content_hash(const content_hash_state *state) {
  uint64_t hash = state->total_bytes >= 32 ? merge_lanes(state->lanes) : PRIME_5;
  return finish_hash(hash, state->total_bytes, state->stripe, state->stripe + state->stripe_bytes);
}
