// The random token of {RANDOM}: 11 characters of the URL-safe base64
// alphabet, all valid in file names. It keeps apart two runs that share a
// process id and a microsecond reading, and makes the target directory's
// name one that nobody can foresee; the folder itself is guarded by its
// owner-only security, not by its name.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

// The token's buffer: 11 characters and the terminating NUL.
constexpr size_t RANDOM_TOKEN_CHARS = 12;

// Fills token (RANDOM_TOKEN_CHARS wide characters) with a freshly seeded
// token; every call seeds afresh.
void generate_random_token(wchar_t *token);

// The seed: 32 bits from the system's cryptographic generator
// (RtlGenRandom). Never 0. When the system gives none: "Error, couldn't get
// random bytes from the system." with the status, exit code 2.
uint32_t seed_random_token();

// Test seam, null in the launcher: stands in for the generator; returns 0
// on success, else the status to report.
extern LONG (*system_random_for_tests)(unsigned char *buffer, ULONG size);

// Runs 8 steps of the 32-bit xorshift generator (13, 17, 5) from seed, takes
// the low byte of each new state and writes the 8 bytes as unpadded
// base64url into token (RANDOM_TOKEN_CHARS wide characters). A seed of 0
// acts as 1, since a zero state would only ever give zeros.
void make_random_token(uint32_t seed, wchar_t *token);
