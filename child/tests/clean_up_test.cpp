// The clean-up and the console handler, in this process: the target
// directory and the child handle slot are set by the tests, the delete
// requests counted through the seam, and the children are the launch
// probe in its child role.
#include <gtest/gtest.h>

#include <wchar.h>

#include <string>
#include <vector>

#include "child/child_handle.h"
#include "child/clean_up.h"
#include "launcher/shared_state.h"
#include "launcher/shell_functions.h"
#include "launcher/wide_copy.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

int delete_attempts = 0;

int counting_file_operation(SHFILEOPSTRUCTW *operation) {
  ++delete_attempts;
  return shell_file_operation(operation);
}

// A child of the launch probe; the test keeps info.hProcess for itself.
running_process start_child(std::vector<std::pair<std::wstring, std::optional<std::wstring>>> environment) {
  process_options options;
  options.application = test_program_dir() + L"\\child_launch_probe.exe";
  options.command_line = L"child";
  options.environment = std::move(environment);
  options.environment.push_back({L"TAVRIN_PROBE_CHILD", L"1"});
  running_process child;
  start_process(options, child);
  return child;
}

// Puts a second handle to the child in the slot, as the launch does; the
// clean-up owns and closes that one.
HANDLE share_with_slot(const running_process &child) {
  HANDLE shared = nullptr;
  DuplicateHandle(GetCurrentProcess(), child.info.hProcess, GetCurrentProcess(), &shared, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  child_process_handle.store(shared);
  return shared;
}

bool handle_is_open(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != FALSE;
}

// Waits until the child's standard output holds the text.
void wait_for_output(const running_process &child, const std::string &text) {
  for (int i = 0; i < 600 && read_file(child.out_path).find(text) == std::string::npos; ++i) Sleep(50);
  ASSERT_NE(read_file(child.out_path).find(text), std::string::npos);
}

class CleanUp : public testing::Test {
 protected:
  void SetUp() override {
    delete_attempts = 0;
    shell_file_operation_for_tests = counting_file_operation;
    target_directory_begun.store(true);
    child_process_handle.store(nullptr);
  }
  void TearDown() override {
    shell_file_operation_for_tests = shell_file_operation;
    release();
  }

  // Closes what a case left in the slot and removes its directory.
  void release() {
    HANDLE left = take_child_process_handle();
    if (left != nullptr) CloseHandle(left);
    if (!target.empty()) remove_tree(target);
  }

  // A nested tree with a blank in a name and a read-only file.
  void make_target() {
    target = make_temp_dir(L"clean-up");
    CreateDirectoryW((target + L"\\sub dir").c_str(), nullptr);
    CreateDirectoryW((target + L"\\sub dir\\deeper").c_str(), nullptr);
    write_file(target + L"\\main.dll", "x");
    write_file(target + L"\\sub dir\\deeper\\read only.txt", "y");
    SetFileAttributesW((target + L"\\sub dir\\deeper\\read only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    copy_wide_bounded(target_directory, target.c_str(), MAX_PATH_CHARS);
  }

  std::wstring target;
};

TEST_F(CleanUp, TheHandlerCleansUpForFiveEventsIgnoresTheRestAndAlwaysReportsFalse) {
  struct row {
    DWORD event;
    bool cleans_up;
  };
  const row rows[] = {{CTRL_C_EVENT, true},      {CTRL_BREAK_EVENT, true},     {CTRL_CLOSE_EVENT, true},
                      {3, false},                {4, false},                   {CTRL_LOGOFF_EVENT, true},
                      {CTRL_SHUTDOWN_EVENT, true}, {7, false}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.event);
    make_target();
    delete_attempts = 0;
    running_process child = start_child({{L"TAVRIN_PROBE_EXIT_CODE", L"5"}});
    WaitForSingleObject(child.info.hProcess, INFINITE);
    HANDLE shared = share_with_slot(child);

    EXPECT_EQ(console_event_handler(r.event), FALSE);
    if (r.cleans_up) {
      EXPECT_EQ(child_process_handle.load(), nullptr);
      EXPECT_EQ(delete_attempts, 1);
      EXPECT_FALSE(path_exists(target));
    } else {
      EXPECT_EQ(child_process_handle.load(), shared);
      EXPECT_EQ(delete_attempts, 0);
      EXPECT_TRUE(path_exists(target + L"\\sub dir\\deeper\\read only.txt"));
    }
    finish_process(child, INFINITE);
    release();
  }
}

// A child that has ended, or ends within the 5 s it is given, keeps its
// own exit code; one still running then is terminated with 0. Either way
// the slot is emptied and its handle closed.
TEST_F(CleanUp, TheChildIsGivenFiveSecondsThenTerminatedWithZero) {
  struct row {
    const char *name;
    const wchar_t *sleep_ms;
    bool ended_before;
    DWORD expected;
  };
  const row rows[] = {{"already ended", L"0", true, 5},
                      {"ends by itself during the wait", L"700", false, 5},
                      {"still running after 5 s", L"forever", false, 0}};
  target_directory_begun.store(false);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    running_process child =
        start_child({{L"TAVRIN_PROBE_EXIT_CODE", L"5"}, {L"TAVRIN_PROBE_SLEEP_MS", r.sleep_ms}});
    if (r.ended_before) WaitForSingleObject(child.info.hProcess, INFINITE);
    HANDLE shared = share_with_slot(child);
    clean_up();
    EXPECT_EQ(child_process_handle.load(), nullptr);
    EXPECT_FALSE(handle_is_open(shared));
    EXPECT_EQ(WaitForSingleObject(child.info.hProcess, 0), WAIT_OBJECT_0);
    EXPECT_EQ(finish_process(child, INFINITE).exit_code, r.expected);
  }
  EXPECT_EQ(delete_attempts, 0);
}

TEST_F(CleanUp, AFileHeldOpenElsewhereCostsTwentyOneAttemptsAndTheDirectoryStays) {
  make_target();
  running_process holder = start_child({{L"TAVRIN_PROBE_HOLD_FILE", target + L"\\main.dll"}});
  wait_for_output(holder, "held\n");

  clean_up();
  EXPECT_EQ(delete_attempts, 21);
  EXPECT_TRUE(path_exists(target + L"\\main.dll"));

  TerminateProcess(holder.info.hProcess, 0);
  finish_process(holder, INFINITE);
  delete_attempts = 0;
  clean_up();
  EXPECT_EQ(delete_attempts, 1);
  EXPECT_FALSE(path_exists(target));
}

TEST_F(CleanUp, ASecondCleanUpWithTheDirectoryGoneMakesOneMoreAttemptAndStops) {
  make_target();
  clean_up();
  EXPECT_EQ(delete_attempts, 1);
  EXPECT_FALSE(path_exists(target));
  clean_up();
  EXPECT_EQ(delete_attempts, 2);
}

TEST_F(CleanUp, BeforeUnpackingBeganNothingIsDeleted) {
  make_target();
  target_directory_begun.store(false);
  clean_up();
  EXPECT_EQ(delete_attempts, 0);
  EXPECT_TRUE(path_exists(target + L"\\sub dir\\deeper\\read only.txt"));
}

// The request as the shell gets it, with a target directory that fills its
// buffer: the list still ends in two NULs.
std::vector<wchar_t> seen_list;
SHFILEOPSTRUCTW seen_request;

int capturing_file_operation(SHFILEOPSTRUCTW *operation) {
  ++delete_attempts;
  seen_request = *operation;
  size_t length = wcslen(operation->pFrom);
  seen_list.assign(operation->pFrom, operation->pFrom + length + 2);
  return 0;
}

TEST_F(CleanUp, TheDeleteRequestListsTheFullTargetWithASecondNul) {
  std::wstring longest = L"C:\\" + std::wstring(MAX_PATH_CHARS - 1 - 3, L'd');
  copy_wide_bounded(target_directory, longest.c_str(), MAX_PATH_CHARS);
  copy_wide_bounded(main_module_path, L"not a NUL", MAX_PATH_CHARS);
  shell_file_operation_for_tests = capturing_file_operation;
  clean_up();
  main_module_path[0] = L'\0';

  EXPECT_EQ(delete_attempts, 1);  // no such directory: the first check stops
  std::vector<wchar_t> expected(longest.begin(), longest.end());
  expected.push_back(L'\0');
  expected.push_back(L'\0');
  EXPECT_TRUE(seen_list == expected);
  EXPECT_EQ(seen_request.hwnd, nullptr);
  EXPECT_EQ(seen_request.wFunc, static_cast<UINT>(FO_DELETE));
  ASSERT_NE(seen_request.pTo, nullptr);
  EXPECT_EQ(seen_request.pTo[0], L'\0');
  EXPECT_EQ(seen_request.fFlags, 0x0414);
  EXPECT_EQ(seen_request.fAnyOperationsAborted, FALSE);
  EXPECT_EQ(seen_request.hNameMappings, nullptr);
  ASSERT_NE(seen_request.lpszProgressTitle, nullptr);
  EXPECT_EQ(seen_request.lpszProgressTitle[0], L'\0');
}

}  // namespace
