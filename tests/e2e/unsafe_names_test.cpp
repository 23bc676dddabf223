// A block may come from elsewhere than tavrin create: the launcher is the
// last place that can stop a record name that leads out of its target
// directory, or that Windows would take for another file or a device.
// Each launcher holds one such name, as its first record or after a real
// main module; each run must end with the unpack failure and exit code 2,
// write nothing outside the target directory and leave nothing in TEMP.
// TEMP lies three folders deep in the test's own folder, so that a name
// that climbs out lands where the test sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

const char UNPACK_FAILED[] = "Error, couldn't unpack file to target path\\. \\(\\[Error 123\\] .*\\)\r\n";

// The folders above TEMP, all that may be left in the test's folder.
const std::vector<std::wstring> TEMP_FOLDERS = {L"a\\", L"a\\b\\", L"a\\b\\c\\"};

std::string describe_left(const std::vector<std::wstring> &left) {
  std::string text;
  for (const std::wstring &entry : left) text += " " + narrow(entry);
  return text;
}

TEST(UnsafeNames, TheLauncherRefusesEveryNameThatCouldEscapeAndLeavesNothing) {
  const char *const tags[] = {"parent",     "three_up",     "inner_up",   "slash_up",     "absolute",
                              "unc",        "long_prefix",  "drive_relative", "stream",   "device",
                              "device_zero", "three_dots",  "dots_blank", "trailing_dot", "dot",
                              "empty_component", "control"};
  for (const char *tag : tags) {
    for (const char *position : {"first", "after"}) {
      std::wstring exe = widen(std::string("unsafe_") + tag + "_" + position + ".exe");
      SCOPED_TRACE(narrow(exe));
      std::wstring root = make_temp_dir(L"unsafe");
      std::wstring temp = root + L"\\a\\b\\c";
      ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
      ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
      std::wstring launcher = fixture_path(exe);
      process_result result = run_process(launcher_start_options(launcher, make_command_line(launcher, {}), temp));
      EXPECT_EQ(result.exit_code, 2u);
      EXPECT_EQ(result.out, "");
      EXPECT_TRUE(std::regex_match(result.err, std::regex(UNPACK_FAILED))) << result.err;
      std::vector<std::wstring> left = list_tree(root);
      EXPECT_EQ(left, TEMP_FOLDERS) << "left:" << describe_left(left);
      remove_tree(root);
    }
  }
}

// The cached mode's first run unpacks into a staging tree below the cache
// root: the same refusal, the staging tree removed, no kept tree made.
TEST(UnsafeNames, TheCachedModesFirstRunRefusesThemToo) {
  std::wstring root = make_temp_dir(L"unsafe");
  std::wstring temp = root + L"\\a\\b\\c";
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((root + L"\\a\\b").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(temp.c_str(), nullptr));
  std::wstring launcher = fixture_path(L"unsafe_parent_cached.exe");
  process_options options = launcher_start_options(launcher, make_command_line(launcher, {}), temp);
  // Wine runs every program elevated, and an elevated run does not use the cache.
  options.limited_token = true;
  process_result result = run_process(options);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(std::regex_match(result.err, std::regex(UNPACK_FAILED))) << result.err;
  // What the cache root may hold besides: its pending record or in-use
  // marker, files directly in it; no folder (a staging or kept tree).
  for (const std::wstring &entry : list_tree(root)) {
    bool temp_folder = std::find(TEMP_FOLDERS.begin(), TEMP_FOLDERS.end(), entry) != TEMP_FOLDERS.end();
    bool cache_root_or_file_in_it =
        entry == L"a\\b\\c\\cache\\" ||
        (entry.rfind(L"a\\b\\c\\cache\\", 0) == 0 && entry.find(L'\\', 12) == std::wstring::npos);
    EXPECT_TRUE(temp_folder || cache_root_or_file_in_it) << "left: " << narrow(entry);
  }
  remove_tree(root);
}

}  // namespace
