// The random token of {RANDOM}: 11 characters of the URL-safe base64
// alphabet, all valid in file names. A unique-name value, not a secret: it
// keeps apart two runs that share a process id and a microsecond reading.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The token's buffer: 11 characters and the terminating NUL.
constexpr size_t RANDOM_TOKEN_CHARS = 12;

// Fills token (RANDOM_TOKEN_CHARS wide characters) with a freshly seeded
// token. Nothing can fail; every call seeds afresh.
void generate_random_token(wchar_t *token);

// The seed: the performance counter, the process id and the address of a
// stack variable (which the system's stack randomisation moves from run to
// run), folded to 32 bits. Never 0.
uint32_t seed_random_token();

// Runs 8 steps of the 32-bit xorshift generator (13, 17, 5) from seed, takes
// the low byte of each new state and writes the 8 bytes as unpadded
// base64url into token (RANDOM_TOKEN_CHARS wide characters). A seed of 0
// acts as 1, since a zero state would only ever give zeros.
void make_random_token(uint32_t seed, wchar_t *token);
