// Reading, setting and removing environment variables through 8-bit names.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>

#include "launcher/env_vars.h"
#include "launcher/tests/env_test_support.h"
#include "tests/support/test_files.h"

namespace {

constexpr wchar_t TEST_VARIABLE[] = L"TAVRIN_ENV_TEST";
constexpr char TEST_VARIABLE_NARROW[] = "TAVRIN_ENV_TEST";

struct free_deleter {
  void operator()(wchar_t *value) const { free(value); }
};
using env_value = std::unique_ptr<wchar_t, free_deleter>;

bool same_text(const std::optional<std::wstring> &expected, const wchar_t *read) {
  if (!expected || read == nullptr) return !expected && read == nullptr;
  return *expected == read;
}

// Describes a value by its length, not its text: some are 32767 long.
std::string describe(const wchar_t *read) {
  return read == nullptr ? "nothing" : std::to_string(wcslen(read)) + " characters";
}

TEST(EnvVars, ReadGivesTheWholeValueOrNothing) {
  // The longest value this system keeps: Windows keeps 32767 characters,
  // Wine cuts a value short by one.
  std::optional<std::wstring> longest;
  {
    scoped_env_var probe(TEST_VARIABLE, std::wstring(ENV_VALUE_CHARS - 1, L'v'));
    longest = system_env_value(TEST_VARIABLE);
  }
  ASSERT_TRUE(longest && longest->size() >= ENV_VALUE_CHARS - 2);
  struct row {
    const char *what;
    std::optional<std::wstring> stored;  // nullopt: the variable is absent
    std::optional<std::wstring> read;    // nullopt: the read gives nothing
  };
  const std::wstring non_ascii = L"C:\\\u041f\u0430\u043f\u043a\u0430\\\u4e2d\u6587 \U0001F600\u00e9";
  const row rows[] = {
      {"absent", std::nullopt, std::nullopt},
      {"empty reads as absent", std::wstring(), std::nullopt},
      {"one character", std::wstring(L"x"), std::wstring(L"x")},
      {"the longest value the system keeps", longest, longest},
      {"non-ASCII text and a surrogate pair", non_ascii, non_ascii},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    scoped_env_var variable(TEST_VARIABLE, r.stored);
    env_value wide(read_env_var_w(TEST_VARIABLE));
    env_value narrow(read_env_var(TEST_VARIABLE_NARROW));
    EXPECT_TRUE(same_text(r.read, wide.get())) << describe(wide.get());
    EXPECT_TRUE(same_text(r.read, narrow.get())) << describe(narrow.get());
  }
}

// Stands in for GetEnvironmentVariableW as Windows documents it: a value
// that fits is copied and its length returned; otherwise the size needed,
// terminator included, and the buffer is left alone.
std::wstring stand_in_value;
DWORD stand_in_size = 0;
DWORD WINAPI get_stand_in_variable(const wchar_t *, wchar_t *buffer, DWORD size) {
  stand_in_size = size;
  DWORD length = static_cast<DWORD>(stand_in_value.size());
  if (length >= size) return length + 1;
  wmemcpy(buffer, stand_in_value.c_str(), length + 1);
  return length;
}

TEST(EnvVars, ValuesUpTo32767CharactersAreReadWholeLongerOnesAsAbsent) {
  struct row {
    size_t length;
    bool read;
  };
  const row rows[] = {{1, true}, {ENV_VALUE_CHARS - 1, true}, {ENV_VALUE_CHARS, false}, {ENV_VALUE_CHARS + 1, false}};
  get_environment_variable_for_tests = get_stand_in_variable;
  for (const row &r : rows) {
    SCOPED_TRACE(r.length);
    stand_in_value.assign(r.length, L'v');
    env_value value(read_env_var(TEST_VARIABLE_NARROW));
    EXPECT_EQ(stand_in_size, ENV_VALUE_CHARS);
    EXPECT_TRUE(same_text(r.read ? std::optional<std::wstring>(stand_in_value) : std::nullopt, value.get()))
        << describe(value.get());
  }
  get_environment_variable_for_tests = GetEnvironmentVariableW;
}

TEST(EnvVars, SetReplacesAndUnsetRemoves) {
  scoped_env_var variable(TEST_VARIABLE, std::wstring(L"first"));
  const std::wstring replacement = L"\u0441\u0435\u043a\u0443\u043d\u0434\u0430 second";
  set_env_var(TEST_VARIABLE_NARROW, replacement.c_str());
  EXPECT_EQ(system_env_value(TEST_VARIABLE), replacement);

  unset_env_var(TEST_VARIABLE_NARROW);
  EXPECT_EQ(system_env_value(TEST_VARIABLE), std::nullopt);
  // Removing it again is no error and changes nothing.
  unset_env_var(TEST_VARIABLE_NARROW);
  EXPECT_EQ(system_env_value(TEST_VARIABLE), std::nullopt);
}

TEST(EnvVars, NamesAreWidenedByteByByte) {
  wchar_t buffer[ENV_NAME_CHARS];
  const std::string longest(ENV_NAME_CHARS - 1, 'N');
  widen_env_var_name(longest.c_str(), buffer);
  EXPECT_EQ(std::wstring(buffer), std::wstring(longest.begin(), longest.end()));

  widen_env_var_name("", buffer);
  EXPECT_EQ(std::wstring(buffer), L"");

  // In the default locale a byte above 0x7F becomes the wide character of
  // the same value (no sign extension of a signed char).
  widen_text_bounded("caf\xE9", buffer, ENV_NAME_CHARS);
  EXPECT_EQ(std::wstring(buffer), L"caf\u00e9");
}

TEST(EnvVarsDeathTest, NameOfFortyOrMoreCharactersAborts) {
  for (size_t length : {ENV_NAME_CHARS, ENV_NAME_CHARS + 100}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'N');
    wchar_t buffer[ENV_NAME_CHARS];
    EXPECT_EXIT(widen_env_var_name(name.c_str(), buffer), ended_by_abort, "");
    EXPECT_EXIT(read_env_var(name.c_str()), ended_by_abort, "");
    EXPECT_EXIT(set_env_var(name.c_str(), L"x"), ended_by_abort, "");
    EXPECT_EXIT(unset_env_var(name.c_str()), ended_by_abort, "");
  }
}

TEST(EnvVarsDeathTest, WideningIntoAFullBufferAborts) {
  wchar_t buffer[4];
  widen_text_bounded("abc", buffer, 4);
  EXPECT_EQ(std::wstring(buffer), L"abc");
  EXPECT_EXIT(widen_text_bounded("abcd", buffer, 4), ended_by_abort, "");
  EXPECT_EXIT(widen_text_bounded("", buffer, 0), ended_by_abort, "");
}

}  // namespace
