#include "pathspec/random_token.h"

#include <windows.h>
// After windows.h: RtlGenRandom, which advapi32 exports as SystemFunction036.
#include <ntsecapi.h>

#include "launcher/fatal_error.h"

LONG (*system_random_for_tests)(unsigned char *buffer, ULONG size) = nullptr;

namespace {

// The system's cryptographic generator through RtlGenRandom
// (SystemFunction036 of advapi32, which the C runtime's rand_s uses too):
// the same generator as BCryptGenRandom's system-preferred one, without
// loading bcrypt.dll, which costs a parent 2.6 MiB of working set under
// Wine. Returns 0 on success.
LONG get_system_random(unsigned char *buffer, ULONG size) {
  if (system_random_for_tests != nullptr) return system_random_for_tests(buffer, size);
  return RtlGenRandom(buffer, size) ? 0 : static_cast<LONG>(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE));
}

constexpr wchar_t BASE64URL_ALPHABET[] =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int TOKEN_BYTES = 8;

uint32_t xorshift_step(uint32_t x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

// The 64 bits of the bytes b[0..7] (values 0 to 255), most significant bit
// first, in ten 6-bit groups and a last group of 4 bits followed by two
// zero bits.
void encode_base64url(const unsigned *b, wchar_t *token) {
  const unsigned groups[RANDOM_TOKEN_CHARS - 1] = {
      b[0] >> 2u,
      ((b[0] & 3u) << 4) | (b[1] >> 4u),
      ((b[1] & 15u) << 2) | (b[2] >> 6u),
      b[2] & 63u,
      b[3] >> 2u,
      ((b[3] & 3u) << 4) | (b[4] >> 4u),
      ((b[4] & 15u) << 2) | (b[5] >> 6u),
      b[5] & 63u,
      b[6] >> 2u,
      ((b[6] & 3u) << 4) | (b[7] >> 4u),
      (b[7] & 15u) << 2,
  };
  for (size_t i = 0; i < RANDOM_TOKEN_CHARS - 1; ++i) token[i] = BASE64URL_ALPHABET[groups[i]];
  token[RANDOM_TOKEN_CHARS - 1] = L'\0';
}

}  // namespace

uint32_t seed_random_token() {
  unsigned char bytes[4] = {0, 0, 0, 0};
  LONG status = get_system_random(bytes, sizeof bytes);
  if (status != 0) fail_with_system_error(MESSAGE_NO_RANDOM, static_cast<DWORD>(status));
  uint32_t seed = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                  static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return seed == 0 ? 1 : seed;
}

void make_random_token(uint32_t seed, wchar_t *token) {
  uint32_t x = seed == 0 ? 1 : seed;
  unsigned bytes[TOKEN_BYTES];
  // The seed itself never yields a byte: the first comes from the first step.
  for (unsigned &byte : bytes) {
    x = xorshift_step(x);
    byte = x & 0xFFu;
  }
  encode_base64url(bytes, token);
}

void generate_random_token(wchar_t *token) { make_random_token(seed_random_token(), token); }
