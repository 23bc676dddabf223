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

TEST(RandomToken, FreshTokensHaveTheShapeAndFollowTheCounter) {
  wchar_t token[RANDOM_TOKEN_CHARS];
  generate_random_token(token);
  expect_token_shape(token);

  uint32_t first = seed_random_token();
  EXPECT_NE(first, 0u);
  Sleep(2);
  // Same process and the same stack depth: only the counter has moved.
  EXPECT_NE(seed_random_token(), first);
}

}  // namespace
