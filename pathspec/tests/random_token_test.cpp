// The random token: the generator's known outputs and the token's shape.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

#include "pathspec/random_token.h"

namespace {

constexpr wchar_t ALPHABET[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// The last character carries 4 bits followed by two zero bits.
constexpr wchar_t LAST_CHARACTERS[] = L"AEIMQUYcgkosw048";

std::wstring token_of(uint32_t seed) {
  wchar_t token[RANDOM_TOKEN_CHARS + 1];
  token[RANDOM_TOKEN_CHARS] = L'#';
  make_random_token(seed, token);
  EXPECT_EQ(token[RANDOM_TOKEN_CHARS], L'#') << "written past the token buffer";
  return token;
}

TEST(RandomToken, KnownSeedsGiveKnownTokens) {
  struct row {
    uint32_t seed;
    const wchar_t *token;
  };
  // Seed 1: states 0x00042021 ... 0x19F91CB2, bytes 21 01 C5 4F D1 D0 1A B2.
  // Seed 0 would stick at 0 and acts as 1. The others come from an
  // independent implementation of the same xorshift and RFC 4648 base64url.
  const row rows[] = {
      {1, L"IQHFT9HQGrI"},          {0, L"IQHFT9HQGrI"},          {0xFFFFFFFFu, L"H_9D2pHssPs"},
      {0x12345678u, L"paPEmIhNHSk"}, {0x80000000u, L"AIRIlEGeIMI"}, {2463534242u, L"Y3qgfuHq8j0"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.seed);
    EXPECT_EQ(token_of(r.seed), r.token);
  }
}

void expect_token_shape(const std::wstring &token) {
  ASSERT_EQ(token.size(), RANDOM_TOKEN_CHARS - 1) << "token " << std::string(token.begin(), token.end());
  EXPECT_EQ(token.find_first_not_of(ALPHABET), std::wstring::npos);
  EXPECT_NE(wcschr(LAST_CHARACTERS, token.back()), nullptr) << "last character " << static_cast<int>(token.back());
}

TEST(RandomToken, EveryTokenHasElevenCharactersOfTheAlphabet) {
  std::set<wchar_t> leading;
  std::set<wchar_t> last;
  for (uint32_t i = 0; i < 4096; ++i) {
    uint32_t seed = i * 2654435761u;
    SCOPED_TRACE(seed);
    std::wstring token = token_of(seed);
    expect_token_shape(token);
    leading.insert(token.begin(), token.end() - 1);
    last.insert(token.back());
  }
  // Every group value occurs: no bits are lost in the encoding.
  EXPECT_EQ(leading.size(), 64u);
  EXPECT_EQ(last.size(), 16u);
}

LONG fixed_random(unsigned char *buffer, ULONG size) {
  const unsigned char bytes[] = {0x78, 0x56, 0x34, 0x12};
  for (ULONG i = 0; i < size; ++i) buffer[i] = bytes[i % 4];
  return 0;
}

LONG zero_random(unsigned char *buffer, ULONG size) {
  for (ULONG i = 0; i < size; ++i) buffer[i] = 0;
  return 0;
}

LONG failing_random(unsigned char *, ULONG) { return static_cast<LONG>(0xC0000001); }

// The seed is the system generator's four bytes, little-endian; a zero seed
// would only ever give zeros and becomes 1. The token is the worked steps
// and encoding of that seed.
TEST(RandomToken, TheSeedComesFromTheSystemsGenerator) {
  system_random_for_tests = fixed_random;
  EXPECT_EQ(seed_random_token(), 0x12345678u);
  wchar_t token[RANDOM_TOKEN_CHARS];
  generate_random_token(token);
  EXPECT_EQ(std::wstring(token), token_of(0x12345678u));
  system_random_for_tests = zero_random;
  EXPECT_EQ(seed_random_token(), 1u);
  system_random_for_tests = nullptr;

  // The real generator: well-formed tokens, and no seed twice in a hundred.
  generate_random_token(token);
  expect_token_shape(token);
  std::set<uint32_t> seeds;
  for (int i = 0; i < 100; ++i) seeds.insert(seed_random_token());
  EXPECT_EQ(seeds.size(), 100u);
}

TEST(RandomTokenDeathTest, NoRandomBytesEndTheRunWithAMessage) {
  system_random_for_tests = failing_random;
  EXPECT_EXIT(seed_random_token(), testing::ExitedWithCode(2),
              "Error, couldn't get random bytes from the system\\. \\(\\[Error -1073741823\\] .*\\)");
  system_random_for_tests = nullptr;
}

}  // namespace
