// The sweep of target directories that killed parents left, in this
// process: a temporary folder of the test's own, the target directory of
// "this run" in it, and entries made to look like what earlier runs left.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/wide_copy.h"
#include "child/stale_folders.h"
#include "launcher/shared_state.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

// A process id that no process has: ids are multiples of 4, and this one
// is far beyond any the system hands out.
const std::wstring DEAD = L"4294967292";

TEST(StaleFolders, NamesOfTargetDirectoriesAndOfRenamedOnes) {
  struct row {
    const wchar_t *name;
    bool matches;
    DWORD process_id;
  };
  const row rows[] = {
      {L"onefile_1234_012345_abcdefghij-", true, 1234},
      {L"onefile_4294967292_999999_ABCDEFGHIJ_", true, 4294967292u},
      {L"onefile_8_000000_01234567890.stale", true, 8},
      {L"onefile_8_000000_01234567890.old", false, 0},
      {L"onefile_8_000000_01234567890.stale.stale", false, 0},
      {L"onefile_8_00000_01234567890", false, 0},       // five digits
      {L"onefile_8_0000000_01234567890", false, 0},     // seven digits
      {L"onefile_8_000000_0123456789", false, 0},       // ten token characters
      {L"onefile_8_000000_012345678901", false, 0},     // twelve
      {L"onefile_8_000000_0123456789.", false, 0},      // a character outside the alphabet
      {L"onefile__000000_01234567890", false, 0},       // no PID
      {L"onefile_4294967296_000000_01234567890", false, 0},  // beyond 32 bits
      {L"onefile_12345678901_000000_01234567890", false, 0}, // eleven digits
      {L"Onefile_8_000000_01234567890", false, 0},
      {L"xonefile_8_000000_01234567890", false, 0},
      {L"onefile_8_000000_01234567890x", false, 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.name));
    DWORD process_id = 0;
    EXPECT_EQ(parse_target_directory_name(r.name, &process_id), r.matches);
    if (r.matches) {
      EXPECT_EQ(process_id, r.process_id);
    }
  }
}

// The entries directly in root, as list_tree names them, sorted.
std::vector<std::wstring> top_level(const std::wstring &root) {
  std::vector<std::wstring> out;
  for (const std::wstring &entry : list_tree(root)) {
    size_t backslash = entry.find(L'\\');
    if (backslash == std::wstring::npos || backslash == entry.size() - 1) out.push_back(entry);
  }
  return out;
}

class StaleSweep : public testing::Test {
 protected:
  void SetUp() override {
    temp = make_temp_dir(L"stale");
    own = L"onefile_" + std::to_wstring(GetCurrentProcessId()) + L"_000001_ownownownow";
    make_folder(own);
    copy_wide_bounded(target_directory, (temp + L"\\" + own).c_str(), MAX_PATH_CHARS);
  }
  void TearDown() override { remove_tree(temp); }

  void make_folder(const std::wstring &name) {
    std::wstring path = temp + L"\\" + name;
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    CreateDirectoryW((path + L"\\sub").c_str(), nullptr);
    write_file(path + L"\\sub\\read only.txt", "r");
    SetFileAttributesW((path + L"\\sub\\read only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  }

  std::wstring temp;
  std::wstring own;
};

// Folders of processes that no longer run go, also one an earlier sweep
// renamed; folders of live processes (this run's own, and one of another
// executable), look-alike names and files stay.
TEST_F(StaleSweep, RemovesOnlyTheFoldersOfProcessesThatNoLongerRun) {
  process_options options;
  options.application = test_program_dir() + L"\\sleeper.exe";
  options.command_line = L"sleeper";
  running_process other;
  ASSERT_TRUE(start_process(options, other));
  const std::wstring live_other = L"onefile_" + std::to_wstring(other.info.dwProcessId) + L"_000002_otherotherx";

  const std::wstring stale = L"onefile_" + DEAD + L"_123456_abcdefghijk";
  const std::wstring renamed = L"onefile_" + DEAD + L"_654321_kjihgfedcba.stale";
  const std::vector<std::wstring> kept_folders = {live_other, L"onefile_" + DEAD + L"_12345_abcdefghijk",
                                                  L"onefile_" + DEAD + L"_123456_abcdefghijk.old", L"other"};
  make_folder(stale);
  make_folder(renamed);
  for (const std::wstring &name : kept_folders) make_folder(name);
  write_file(temp + L"\\onefile_" + DEAD + L"_111111_abcdefghijk", "a file");

  EXPECT_EQ(remove_stale_target_directories(GetTickCount64() + 60000), 2);
  std::vector<std::wstring> left = top_level(temp);
  std::vector<std::wstring> expected = {own + L"\\", L"onefile_" + DEAD + L"_111111_abcdefghijk"};
  for (const std::wstring &name : kept_folders) expected.push_back(name + L"\\");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);

  TerminateProcess(other.info.hProcess, 0);
  finish_process(other, 10000);
}

TEST_F(StaleSweep, StopsAtItsDeadline) {
  const std::wstring stale = L"onefile_" + DEAD + L"_123456_abcdefghijk";
  make_folder(stale);
  EXPECT_EQ(remove_stale_target_directories(/*deadline_tick=*/1), 0);
  EXPECT_TRUE(path_exists(temp + L"\\" + stale + L"\\sub\\read only.txt"));
}

// A link named like a stale folder is removed as a link, and never renamed
// (under Wine a rename of a Unix folder link moves the folder it points
// to): the folder it points to keeps its file. Wine cannot remove such a
// link through Windows calls; there it is left as it was.
TEST_F(StaleSweep, ALinkNamedLikeAStaleFolderIsNeverEntered) {
  std::wstring outside = make_temp_dir(L"stale-outside");
  write_file(outside + L"\\keep.txt", "kept");
  const std::wstring link = L"onefile_" + DEAD + L"_123456_linklinklin";
  ASSERT_TRUE(make_unix_link(outside, temp + L"\\" + link));
  remove_stale_target_directories(GetTickCount64() + 60000);
  EXPECT_EQ(read_file(outside + L"\\keep.txt"), "kept");
  std::vector<std::wstring> left = top_level(temp);
  std::vector<std::wstring> with_link = {own + L"\\", link + L"@"};
  std::sort(with_link.begin(), with_link.end());
  std::wstring shown;
  for (const std::wstring &entry : left) shown += entry + L" ";
  EXPECT_TRUE(left == (std::vector<std::wstring>{own + L"\\"}) || left == with_link) << narrow(shown);
  remove_tree(outside);
}

}  // namespace
