// The 64-bit content hash that a cached tree's files are checked with: the
// XXH64 function (seed 0), fast enough to read back a whole tree at every
// start. It catches a damaged or changed file, not a forged one: the cache
// is open to its user alone, who could change the launcher itself as well.
// Built into the launcher and into the host tool that computes the values
// at build time, so both sides hash alike.
#pragma once

#include <stddef.h>
#include <stdint.h>

// XXH64 of size bytes at data, seed 0.
uint64_t hash_content(const void *data, size_t size);

// The same hash taken piece by piece: begin, add the bytes in order in
// pieces of any size, finish. Gives hash_content of the bytes joined.
struct content_hash_state {
  uint64_t lanes[4];
  unsigned char stripe[32];
  size_t stripe_bytes;
  uint64_t total_bytes;
};
void begin_content_hash(content_hash_state *state);
void add_to_content_hash(content_hash_state *state, const void *data, size_t size);
uint64_t finish_content_hash(const content_hash_state *state);
