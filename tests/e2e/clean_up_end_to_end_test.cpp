// The clean-up end to end: launchers started from this Windows program with
// a fresh TEMP each, whose applications add to their trees while they run.
// Whatever the application left, the target directory goes, and nothing
// outside it is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

const std::wstring LONG_RECORD_NAME = [] {
  std::wstring component(255, L'n');
  return component + L"\\" + component + L"\\" + component + L"\\" + component;
}();

process_options tree_maker_options(const std::wstring &arguments, const std::wstring &temp) {
  std::wstring launcher = fixture_path(L"tree_maker.exe");
  return launcher_start_options(launcher, quote_argument(launcher) + L" " + arguments, temp);
}

void wait_for_output(const running_process &process, const std::string &text) {
  for (int i = 0; i < 1200 && read_file(process.out_path).find(text) == std::string::npos; ++i) Sleep(50);
  ASSERT_NE(read_file(process.out_path).find(text), std::string::npos) << read_file(process.out_path);
}

// The one target directory below temp.
std::wstring find_target_directory(const std::wstring &temp) {
  std::vector<std::wstring> entries = list_tree(temp);
  if (entries.empty() || entries[0].find(L"onefile_") != 0) return L"";
  return temp + L"\\" + entries[0].substr(0, entries[0].find(L'\\'));
}

// A record name of 1,023 units, below which the application adds folders
// until a path nears 4,000 units, and a read-only file in a read-only
// folder: all gone after the run.
TEST(CleanUpEndToEnd, LongPathsAndReadOnlyEntriesTheApplicationMadeAreRemoved) {
  std::wstring temp = make_temp_dir(L"clean-e2e");
  process_result result = run_process(tree_maker_options(L"--deep 3990 --read-only", temp));
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.err, "");
  std::smatch deepest;
  ASSERT_TRUE(std::regex_match(result.out, deepest, std::regex("deepest ([0-9]+)\n"))) << result.out;
  EXPECT_GT(std::stoi(deepest[1]), 3700);
  EXPECT_TRUE(list_tree(temp).empty());
  remove_tree(temp);
}

// A folder link made inside the target directory while the application
// runs, to a folder outside it: the clean-up removes the link and never
// enters it, so the outside folder and its file are untouched. Windows
// removes the link; Wine cannot remove such a link through any Windows call,
// so there the link and the folders above it are all that is left.
TEST(CleanUpEndToEnd, AFolderLinkInTheTargetDirectoryIsNeverFollowed) {
  std::wstring temp = make_temp_dir(L"clean-e2e");
  std::wstring outside = make_temp_dir(L"clean-e2e-outside");
  write_file(outside + L"\\keep.txt", "kept");
  running_process launcher;
  ASSERT_TRUE(start_process(tree_maker_options(L"--wait", temp), launcher));
  wait_for_output(launcher, "ready\n");
  std::wstring target = find_target_directory(temp);
  ASSERT_FALSE(target.empty());
  EXPECT_TRUE(path_exists(L"\\\\?\\" + target + L"\\" + LONG_RECORD_NAME));
  ASSERT_TRUE(make_unix_link(outside, target + L"\\link"));
  write_file(target + L"\\go", "");

  process_result result = finish_process(launcher, 60000);
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(read_file(outside + L"\\keep.txt"), "kept");
  std::vector<std::wstring> left = list_tree(temp);
  if (!left.empty()) {
    std::wstring name = target.substr(temp.size() + 1);
    EXPECT_EQ(left, (std::vector<std::wstring>{name + L"\\", name + L"\\link@"}));
  }
  remove_tree(temp);
  remove_tree(outside);
}

// The number after "name " in the output, 0 when there is none.
DWORD number_after(const std::string &out, const std::string &name) {
  std::smatch found;
  if (!std::regex_search(out, found, std::regex("(^|\n)" + name + " ([0-9]+)\n"))) return 0;
  return static_cast<DWORD>(std::stoul(found[2]));
}

bool ends_within(HANDLE process, DWORD ms) { return WaitForSingleObject(process, ms) == WAIT_OBJECT_0; }

// A parent killed from outside (Task Manager, a CI cancel) takes its child
// with it: the child is in a job that ends it when the parent's handle to
// the job goes. A helper that the application started is not in the job
// and lives on. The killed parent's tree stays, and the next run in the
// same temporary folder removes it once its child runs.
TEST(CleanUpEndToEnd, AKilledParentTakesItsChildAlongAndALaterRunRemovesItsTree) {
  std::wstring temp = make_temp_dir(L"clean-e2e");
  running_process killed;
  std::wstring sleeper = test_program_dir() + L"\\sleeper.exe";
  ASSERT_TRUE(start_process(tree_maker_options(L"--start " + quote_argument(sleeper) + L" --wait", temp), killed));
  wait_for_output(killed, "ready\n");
  std::string out = read_file(killed.out_path);
  HANDLE child = OpenProcess(SYNCHRONIZE, FALSE, number_after(out, "pid"));
  HANDLE helper = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, number_after(out, "helper"));
  ASSERT_NE(child, nullptr);
  ASSERT_NE(helper, nullptr);
  std::wstring stale = find_target_directory(temp);
  ASSERT_FALSE(stale.empty());

  // The killed parent's handle stays open here, so that its id is not given
  // to another process while the test looks at its tree.
  ASSERT_TRUE(TerminateProcess(killed.info.hProcess, 9));
  ULONGLONG killed_at = GetTickCount64();
  EXPECT_TRUE(ends_within(child, 10000)) << "the child outlived its parent";
  printf("child ended %llu ms after its parent was killed\n", GetTickCount64() - killed_at);
  EXPECT_FALSE(ends_within(helper, 0)) << "the application's own helper was ended with it";
  EXPECT_TRUE(path_exists(stale));

  process_result later = run_process(tree_maker_options(L"", temp));
  EXPECT_EQ(later.exit_code, 0u);
  EXPECT_TRUE(list_tree(temp).empty()) << narrow(list_tree(temp).empty() ? L"" : list_tree(temp)[0]);

  finish_process(killed, 10000);
  TerminateProcess(helper, 0);
  CloseHandle(helper);
  CloseHandle(child);
  remove_tree(temp);
}

// Ctrl-C while the parent unpacks (its writes slowed down): the walk stops,
// the handler deletes what was written, and the parent ends as interrupted
// after the delete has finished, without an error message and without
// starting the child. Nothing of the tree is left.
TEST(CleanUpEndToEnd, CtrlCDuringTheUnpackLeavesNothing) {
  use_own_console();
  struct row {
    const wchar_t *exe;
    size_t entries;  // in TEMP before the event
  };
  // Slow writes: the event comes while a file is being written. Closes of
  // 1 s: once 40 entries are there, the closing threads hold many written
  // files, for longer than the delete's retries last.
  const row rows[] = {{L"slow_unpack_launcher.exe", 5}, {L"slow_close_launcher.exe", 40}};
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exe));
    std::wstring temp = make_temp_dir(L"clean-e2e");
    std::wstring launcher_path = fixture_path(r.exe);
    running_process launcher;
    ASSERT_TRUE(start_process(launcher_start_options(launcher_path, quote_argument(launcher_path), temp), launcher));
    size_t written = 0;
    for (int i = 0; i < 1200 && written < r.entries; ++i) {
      Sleep(25);
      written = list_tree(temp).size();
    }
    ASSERT_GE(written, r.entries);

    send_ctrl_c();
    process_result result = finish_process(launcher, 60000);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

}  // namespace
