// Path spec expansion: one table of specs and their results, then the
// fresh values, the capacity bounds, the shell folders and the aborts.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <stdlib.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/shell_functions.h"
#include "launcher/shared_state.h"
#include "launcher/tests/env_test_support.h"
#include "pathspec/path_spec.h"
#include "tests/support/test_files.h"

namespace {

// The system's temporary folder as GetTempPathW gives it, with its trailing
// backslash. Tests set TMP and TEMP to it, so that it stays what it is; it
// must exist, since death tests keep their files there.
const std::wstring &temp_path() {
  static const std::wstring path = [] {
    wchar_t buffer[MAX_PATH];
    DWORD length = GetTempPathW(MAX_PATH, buffer);
    return std::wstring(buffer, length < MAX_PATH ? length : 0);
  }();
  return path;
}

// The same without the trailing backslash, as {TEMP} gives it.
std::wstring temp_dir() { return temp_path().substr(0, temp_path().size() - 1); }
constexpr wchar_t DEFAULT_ARGV0[] = L"C:\\dir\\app.exe";
constexpr wchar_t PARENT_ID[] = L"4711";

// Replaces the C runtime's wide argument vector for the life of the object.
class scoped_argv {
 public:
  explicit scoped_argv(const wchar_t *argv0) : saved_count_(__argc), saved_vector_(__wargv), argument_(argv0) {
    vector_[0] = &argument_[0];
    __argc = 1;
    __wargv = vector_;
  }
  ~scoped_argv() {
    __argc = saved_count_;
    __wargv = saved_vector_;
  }
  scoped_argv(const scoped_argv &) = delete;
  scoped_argv &operator=(const scoped_argv &) = delete;

 private:
  int saved_count_;
  wchar_t **saved_vector_;
  std::wstring argument_;
  wchar_t *vector_[2] = {nullptr, nullptr};
};

// Stands in for the shell: the profile and local application data folders
// with trailing backslashes, or the given failure.
HRESULT folder_result = S_OK;
std::wstring profile_folder;
HRESULT stand_in_folder(int folder, wchar_t *path) {
  if (folder_result != S_OK) return folder_result;
  const std::wstring value = folder == CSIDL_PROFILE ? profile_folder : folder == CSIDL_LOCAL_APPDATA ? L"C:\\cache\\" : L"";
  wcsncpy(path, value.c_str(), MAX_PATH);
  return S_OK;
}

std::wstring own_process_id() { return std::to_wstring(GetCurrentProcessId()); }

struct expansion {
  bool result;
  std::wstring text;
};

// Expands into a buffer of exactly capacity characters, followed by guard
// characters that must stay untouched.
expansion expand(const std::wstring &spec, size_t capacity = MAX_PATH_CHARS) {
  constexpr size_t GUARD = 16;
  std::vector<wchar_t> output(capacity + GUARD, L'#');
  bool result = expand_path_spec(output.data(), spec.c_str(), capacity);
  for (size_t i = capacity; i < capacity + GUARD; ++i) EXPECT_EQ(output[i], L'#') << "written past the capacity";
  EXPECT_NE(std::find(output.begin(), output.begin() + static_cast<long>(capacity), L'\0'),
            output.begin() + static_cast<long>(capacity))
      << "no terminator within the capacity";
  return {result, output.data()};
}

class PathSpec : public testing::Test {
 protected:
  void SetUp() override {
    get_folder_path_for_tests = stand_in_folder;
    folder_result = S_OK;
    profile_folder = L"C:\\home\\u\\\\";
  }
  void TearDown() override {
    get_folder_path_for_tests = shell_get_folder_path;
    get_temp_path_for_tests = GetTempPathW;
  }

  scoped_env_var tmp_{L"TMP", temp_path()};
  scoped_env_var temp_{L"TEMP", temp_path()};
  scoped_env_var parent_{L"TAVRIN_ONEFILE_PARENT", std::wstring(PARENT_ID)};
  scoped_env_var random_{L"TAVRIN_ONEFILE_RANDOM", std::wstring(L"tokenABCDEF")};
  scoped_env_var time_us_{L"TAVRIN_ONEFILE_TIME_US", std::wstring(L"000123")};
  scoped_env_var start_{L"TAVRIN_ONEFILE_START", std::wstring(L"133000000000000000")};
  scoped_argv argv_{DEFAULT_ARGV0};
};

using PathSpecDeathTest = PathSpec;

TEST_F(PathSpec, ExpandsEachSpecToItsResult) {
  ASSERT_EQ(temp_path().back(), L'\\');
  const std::wstring temp = temp_dir();
  struct row {
    std::wstring spec;
    bool result;
    std::wstring text;
    const wchar_t *argv0 = DEFAULT_ARGV0;
    std::optional<std::wstring> parent = std::wstring(PARENT_ID);
  };
  const std::wstring long_name(5000, L'N');
  const row rows[] = {
      {L"", true, L""},
      {L"C:\\plain\\path name.txt", true, L"C:\\plain\\path name.txt"},
      // {TEMP}: the system's path without its trailing backslash; names
      // compare ignoring the case of A-Z only.
      {L"{TEMP}", true, temp},
      {L"{temp}", true, temp},
      {L"{Temp}\\x", true, temp + L"\\x"},
      {L"x\\\\{TEMP}\\\\y", true, L"x\\\\" + temp + L"\\\\y"},
      {L"{t\u0131me}", false, L""},  // a dotless i is no I
      {L"{}", false, L""},
      {L"{TMP}", false, L""},
      {L"{ TEMP}", false, L""},
      {L"pre{UNKNOWN}post", false, L"pre"},
      // Unfinished and reopened names are dropped; a lone '}' is text.
      {L"a{TEMP", true, L"a"},
      {L"{X{PID}", true, L"4711"},
      {L"a}b{PID}}", true, L"a}b4711}"},
      {L"{" + std::wstring(1023, L'N') + L"}", false, L""},
      {L"{" + long_name + L"}", false, L""},
      {L"{" + long_name + L"{PID}", true, L"4711"},
      {L"x{" + long_name, true, L"x"},
      // The target directory: exactly one backslash before "onefile_".
      {TARGET_DIRECTORY_SPEC, true, temp + L"\\onefile_4711_000123_tokenABCDEF"},
      // Stored values are used as they stand, again and again.
      {L"{RANDOM}-{RANDOM}", true, L"tokenABCDEF-tokenABCDEF"},
      {L"{time_us}|{TIME}", true, L"000123|133000000000000000"},
      {L"{PID}", true, own_process_id(), DEFAULT_ARGV0, std::nullopt},
      {L"{pid}", true, own_process_id(), DEFAULT_ARGV0, std::wstring()},
      {L"{COMPANY}|{PRODUCT}|{VERSION}|{FILE_VERSION}|{PRODUCT_VERSION}", true,
       L"Tavrin|Tavrin Launcher|1.0.0.0|1.0.0.0|1.0.0.0"},
      {L"{Company}", true, L"Tavrin"},
      {L"{HOME}", true, L"C:\\home\\u"},
      {L"{cache_dir}\\x", true, L"C:\\cache\\x"},
      // argv[0] as written, and cut.
      {L"{PROGRAM}", true, L"C:\\dir\\app.exe"},
      {L"{PROGRAM_BASE}|{PROGRAM_DIR}", true, L"C:\\dir\\app|C:\\dir", L"C:\\dir\\app.EXE"},
      {L"{PROGRAM_DIR}", true, L"C:", L"C:\\app.exe"},
      {L"{PROGRAM_BASE}", true, L"app.exe", L"app.exe.exe"},
      {L"{PROGRAM_BASE}", true, L"exe", L"exe"},
      {L"{PROGRAM_BASE}", true, L"", L".exe"},
      {L"x.exe{PROGRAM_BASE}", true, L"x.exe", L""},  // only the appended text is cut
      {L"{PROGRAM_DIR}", true, L"C:\\a/b", L"C:\\a/b\\c.exe"},
      {L"{PROGRAM_DIR}", true, L"\\\\server\\share", L"\\\\server\\share\\app.exe"},
      {L"{PROGRAM}|{PROGRAM_DIR}", true, L"C:\\{TEMP}\\app.exe|C:\\{TEMP}", L"C:\\{TEMP}\\app.exe"},
      // No backslash in argv[0]: the current directory, or the drive's.
      {L"{PROGRAM_DIR}\\x", true, L".\\x", L"app.exe"},
      {L"a\\b{PROGRAM_DIR}", true, L"a\\b.", L"app"},
      {L"{PROGRAM_DIR}", true, L".", L""},
      {L"{PROGRAM_DIR}", true, L"D:", L"D:app.exe"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE("spec " + narrow(r.spec.substr(0, 60)) + " argv[0] " + narrow(r.argv0));
    scoped_argv argv(r.argv0);
    scoped_env_var parent(L"TAVRIN_ONEFILE_PARENT", r.parent);
    expansion got = expand(r.spec);
    EXPECT_EQ(got.result, r.result);
    EXPECT_EQ(got.text, r.text);
  }
}

TEST_F(PathSpec, FreshValuesAreStoredBeforeUseAndThenRepeated) {
  scoped_env_var random(L"TAVRIN_ONEFILE_RANDOM", std::nullopt);
  scoped_env_var time_us(L"TAVRIN_ONEFILE_TIME_US", std::nullopt);
  scoped_env_var start(L"TAVRIN_ONEFILE_START", std::nullopt);

  expansion target = expand(TARGET_DIRECTORY_SPEC);
  ASSERT_TRUE(target.result);
  std::wsmatch parts;
  const std::wstring prefix = temp_dir() + L"\\onefile_4711_";
  ASSERT_EQ(target.text.compare(0, prefix.size(), prefix), 0) << narrow(target.text);
  const std::wstring rest = target.text.substr(prefix.size());
  ASSERT_TRUE(std::regex_match(rest, parts, std::wregex(LR"((\d{6})_([A-Za-z0-9_-]{10}[AEIMQUYcgkosw048]))")))
      << narrow(target.text);
  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_TIME_US"), parts[1].str());
  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_RANDOM"), parts[2].str());
  EXPECT_EQ(expand(TARGET_DIRECTORY_SPEC).text, target.text);
  EXPECT_EQ(expand(L"{RANDOM}-{RANDOM}").text, parts[2].str() + L"-" + parts[2].str());

  expansion time = expand(L"{TIME}");
  ASSERT_TRUE(time.result);
  EXPECT_TRUE(std::regex_match(time.text, std::wregex(LR"(1\d{17})"))) << narrow(time.text);
  EXPECT_EQ(system_env_value(L"TAVRIN_ONEFILE_START"), time.text);
  EXPECT_EQ(expand(L"{TIME}").text, time.text);
}

TEST(PathSpecTimeUs, IsTheMicrosecondWithinTheSecondInSixDigits) {
  struct row {
    long long system_time;
    const wchar_t *text;
  };
  const row rows[] = {
      {0, L"000000"},
      {50, L"000005"},           // 5 microseconds
      {59, L"000005"},           // below a microsecond is dropped
      {9999999, L"999999"},      // the last microsecond of a second
      {10000000, L"000000"},     // the next second
      {123456789, L"345678"},
      {133500000000000050LL, L"000005"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.system_time);
    wchar_t text[TIME_VALUE_CHARS];
    format_time_us_value(r.system_time, text, TIME_VALUE_CHARS);
    EXPECT_STREQ(text, r.text);
  }
}

// Capacity: the result's length plus one is enough; one less fails the
// expansion when the result ends in literal text or in {TEMP}.
TEST_F(PathSpec, CapacityOfTheResultPlusOneIsEnoughOneLessFailsForText) {
  const std::wstring specs[] = {L"abc", L"{PID}x", L"{COMPANY}\\a", L"{TEMP}\\onefile", L"a}"};
  for (const std::wstring &spec : specs) {
    SCOPED_TRACE(narrow(spec));
    expansion full = expand(spec);
    ASSERT_TRUE(full.result);
    expansion exact = expand(spec, full.text.size() + 1);
    EXPECT_TRUE(exact.result);
    EXPECT_EQ(exact.text, full.text);
    expansion short_by_one = expand(spec, full.text.size());
    EXPECT_FALSE(short_by_one.result);
    EXPECT_EQ(short_by_one.text, full.text.substr(0, full.text.size() - 1));
  }
  EXPECT_TRUE(expand(L"", 1).result);
  EXPECT_FALSE(expand(L"a", 1).result);
}

TEST_F(PathSpec, TemporaryFolderThatDoesNotFitFailsTheExpansion) {
  // The system writes the path with its trailing backslash.
  expansion fits = expand(L"{TEMP}", temp_path().size() + 1);
  EXPECT_TRUE(fits.result);
  EXPECT_EQ(fits.text, temp_dir());
  for (size_t capacity : {temp_path().size(), size_t{4}}) {
    SCOPED_TRACE(capacity);
    expansion failed = expand(L"a{TEMP}\\onefile", capacity);
    EXPECT_FALSE(failed.result);
    EXPECT_EQ(failed.text, L"a");
  }
}

DWORD WINAPI failing_temp_path(DWORD, wchar_t *path) {
  path[0] = L'\0';
  SetLastError(ERROR_ENVVAR_NOT_FOUND);
  return 0;
}

TEST_F(PathSpec, TemporaryFolderThatCannotBeHadFailsTheExpansion) {
  get_temp_path_for_tests = failing_temp_path;
  // Going on would give "\onefile_..." in the root of the current drive.
  expansion failed = expand(L"a\\{TEMP}\\onefile");
  EXPECT_FALSE(failed.result);
  EXPECT_EQ(failed.text, L"a\\");
}

TEST_F(PathSpec, ShellFolderThatCannotBeHadFailsTheExpansion) {
  for (HRESULT result : {S_FALSE, E_FAIL, E_INVALIDARG}) {
    SCOPED_TRACE(result);
    folder_result = result;
    for (const wchar_t *spec : {L"pre\\{HOME}\\x", L"pre\\{CACHE_DIR}\\x"}) {
      expansion failed = expand(spec);
      EXPECT_FALSE(failed.result);
      EXPECT_EQ(failed.text, L"pre\\");
    }
    wchar_t output[8] = L"kept";
    EXPECT_FALSE(append_shell_folder(output, CSIDL_PROFILE, 8));
    EXPECT_STREQ(output, L"kept");
  }
}

TEST_F(PathSpec, RealShellFoldersAreTheUsersFolders) {
  get_folder_path_for_tests = shell_get_folder_path;
  struct row {
    const wchar_t *spec;
    int folder;
  };
  for (const row &r : {row{L"{HOME}", CSIDL_PROFILE}, row{L"{CACHE_DIR}", CSIDL_LOCAL_APPDATA}}) {
    SCOPED_TRACE(narrow(r.spec));
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(shell_get_folder_path(r.folder, folder), S_OK);
    std::wstring expected = folder;
    while (!expected.empty() && expected.back() == L'\\') expected.pop_back();
    expansion got = expand(r.spec);
    EXPECT_TRUE(got.result);
    EXPECT_FALSE(got.text.empty());
    EXPECT_EQ(got.text, expected);
  }
}

// {CACHE_DIR} is LOCALAPPDATA when that holds an absolute path (so that
// neither role of a cached-mode launcher loads shell32), else the shell's
// folder.
TEST_F(PathSpec, CacheDirComesFromLocalAppDataWhenItIsAbsolute) {
  get_folder_path_for_tests = shell_get_folder_path;
  wchar_t saved[MAX_PATH];
  DWORD saved_length = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
  wchar_t shell[MAX_PATH];
  SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  ASSERT_EQ(shell_get_folder_path(CSIDL_LOCAL_APPDATA, shell), S_OK);
  struct row {
    const wchar_t *value;
    std::wstring expected;
  };
  const row rows[] = {{L"D:\\cache dir\\", L"D:\\cache dir"},
                      {L"\\\\server\\share\\local", L"\\\\server\\share\\local"},
                      {L"relative\\local", shell},
                      {L"D:", shell}};
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.value));
    SetEnvironmentVariableW(L"LOCALAPPDATA", r.value);
    expansion got = expand(L"{CACHE_DIR}");
    EXPECT_TRUE(got.result);
    std::wstring expected = r.expected;
    while (!expected.empty() && expected.back() == L'\\') expected.pop_back();
    EXPECT_EQ(got.text, expected);
  }
  SetEnvironmentVariableW(L"LOCALAPPDATA", saved_length > 0 && saved_length < MAX_PATH ? saved : nullptr);
}

// A placeholder's value that does not fit, other than {TEMP}'s, aborts.
TEST_F(PathSpecDeathTest, ValueThatDoesNotFitAborts) {
  const std::wstring specs[] = {L"ab{PID}",   L"{COMPANY}", L"x{RANDOM}",      L"{TIME_US}", L"{TIME}",
                                L"{PROGRAM}", L"{HOME}",    L"{PROGRAM_BASE}", L"{PROGRAM_DIR}"};
  for (const std::wstring &spec : specs) {
    SCOPED_TRACE(narrow(spec));
    size_t length = expand(spec).text.size();
    EXPECT_EXIT(expand(spec, length), ended_by_abort, "");
  }
  // The own process id, when TAVRIN_ONEFILE_PARENT is not set.
  EXPECT_EXIT(
      {
        scoped_env_var parent(L"TAVRIN_ONEFILE_PARENT", std::nullopt);
        expand(L"{PID}", own_process_id().size());
      },
      ended_by_abort, "");
  // A shell folder that does not fit where it is appended.
  wchar_t output[8] = L"pre";
  EXPECT_EXIT(append_shell_folder(output, CSIDL_PROFILE, 8), ended_by_abort, "");
}

TEST_F(PathSpecDeathTest, ProcessIdThatIsNotAllDigitsAborts) {
  for (const wchar_t *value : {L"47a1", L" 4711", L"+4711", L"-4711", L"4711 ", L"47.11"}) {
    SCOPED_TRACE(narrow(value));
    EXPECT_EXIT(
        {
          scoped_env_var parent(L"TAVRIN_ONEFILE_PARENT", std::wstring(value));
          expand(L"{PID}");
        },
        ended_by_abort, "");
  }
}

TEST_F(PathSpecDeathTest, MissingArgvZeroAborts) {
  for (const wchar_t *spec : {L"{PROGRAM}", L"{PROGRAM_BASE}", L"{PROGRAM_DIR}"}) {
    SCOPED_TRACE(narrow(spec));
    EXPECT_EXIT(
        {
          __wargv[0] = nullptr;
          expand(spec);
        },
        ended_by_abort, "");
    EXPECT_EXIT(
        {
          __argc = 0;
          expand(spec);
        },
        ended_by_abort, "");
    EXPECT_EXIT(
        {
          __wargv = nullptr;
          expand(spec);
        },
        ended_by_abort, "");
  }
}

}  // namespace
