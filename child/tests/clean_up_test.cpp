// The clean-up and the console handler, in this process: the target
// directory and the child handle slot are set by the tests, the delete
// requests counted through the seam, and the children are the launch
// probe in its child role.
#include <gtest/gtest.h>

#include <wchar.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/tree_delete.h"
#include "base/wide_copy.h"
#include "child/child_handle.h"
#include "child/clean_up.h"
#include "launcher/run_interruption.h"
#include "launcher/shared_state.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

int delete_attempts = 0;

bool counting_delete(const wchar_t *directory_path, ULONGLONG deadline_tick) {
  ++delete_attempts;
  return delete_directory_tree(directory_path, deadline_tick);
}

// The handler ends the process after its clean-up; here it only notes the
// exit code it would end with.
UINT end_code = 0;
void note_end(UINT exit_code) { end_code = exit_code; }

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
    delete_tree_for_tests = counting_delete;
    end_process_for_tests = note_end;
    end_code = 0;
    run_interrupted.store(false);
    target_directory_begun.store(true);
    child_process_handle.store(nullptr);
  }
  void TearDown() override {
    delete_tree_for_tests = delete_directory_tree;
    end_process_for_tests = nullptr;
    run_interrupted.store(false);
    release();
  }

  // Closes what a case left in the slot and removes its directory.
  void release() {
    HANDLE left = take_child_process_handle();
    if (left != nullptr) CloseHandle(left);
    if (!target.empty()) remove_tree(target);
  }

  // A nested tree with a blank in a name, a read-only file in a read-only
  // folder.
  void make_target() {
    target = make_temp_dir(L"clean-up");
    CreateDirectoryW((target + L"\\sub dir").c_str(), nullptr);
    CreateDirectoryW((target + L"\\sub dir\\deeper").c_str(), nullptr);
    write_file(target + L"\\main.dll", "x");
    write_file(target + L"\\sub dir\\deeper\\read only.txt", "y");
    SetFileAttributesW((target + L"\\sub dir\\deeper\\read only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW((target + L"\\sub dir\\deeper").c_str(), FILE_ATTRIBUTE_READONLY);
    copy_wide_bounded(target_directory, target.c_str(), MAX_PATH_CHARS);
  }

  std::wstring target;
};

// The five events clean up and end the run as interrupted (0xC000013A, as
// the system's own handling would); the others are left to the next
// handler.
TEST_F(CleanUp, TheHandlerCleansUpAndEndsTheRunForFiveEventsAndIgnoresTheRest) {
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
    end_code = 0;
    run_interrupted.store(false);
    running_process child = start_child({{L"TAVRIN_PROBE_EXIT_CODE", L"5"}});
    WaitForSingleObject(child.info.hProcess, INFINITE);
    HANDLE shared = share_with_slot(child);

    EXPECT_EQ(console_event_handler(r.event), FALSE);
    if (r.cleans_up) {
      EXPECT_EQ(child_process_handle.load(), nullptr);
      EXPECT_EQ(delete_attempts, 1);
      EXPECT_FALSE(path_exists(target));
      EXPECT_TRUE(run_interrupted.load());
      EXPECT_EQ(end_code, STATUS_CONTROL_C_EXIT);
    } else {
      EXPECT_EQ(child_process_handle.load(), shared);
      EXPECT_EQ(delete_attempts, 0);
      EXPECT_FALSE(run_interrupted.load());
      EXPECT_EQ(end_code, 0u);
      EXPECT_TRUE(path_exists(target + L"\\sub dir\\deeper\\read only.txt"));
    }
    finish_process(child, INFINITE);
    release();
  }
}

// A child that has ended, or ends within the 5 s it is given, keeps its
// own exit code; one still running then is terminated with
// STATUS_CONTROL_C_EXIT, never with a code that reads as success. Either
// way the slot is emptied and its handle closed.
TEST_F(CleanUp, TheChildIsGivenFiveSecondsThenTerminatedAsInterrupted) {
  struct row {
    const char *name;
    const wchar_t *sleep_ms;
    bool ended_before;
    DWORD expected;
  };
  const row rows[] = {{"already ended", L"0", true, 5},
                      {"ends by itself during the wait", L"700", false, 5},
                      {"still running after 5 s", L"forever", false, STATUS_CONTROL_C_EXIT}};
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

// The main thread never ends, nor deletes, while the handler's clean-up
// runs: once the handler holds the lock and has marked the run, a step
// that looks at the mark waits, then ends as interrupted; a clean-up of
// the main thread's waits as well.
TEST_F(CleanUp, TheMainThreadWaitsForTheHandlersCleanUpToEnd) {
  make_target();
  std::atomic<int> ends{0};
  static std::atomic<int> *counted_ends = &ends;
  end_process_for_tests = [](UINT exit_code) {
    if (exit_code == STATUS_CONTROL_C_EXIT) ++*counted_ends;
  };
  begin_interrupted_clean_up();  // as the handler: the lock held, the run marked
  std::atomic<bool> stopped{false};
  std::thread main_steps([&] {
    stop_if_interrupted();
    stopped.store(true);
    clean_up();
  });
  Sleep(300);
  EXPECT_FALSE(stopped.load());
  EXPECT_EQ(ends.load(), 0);
  EXPECT_TRUE(path_exists(target + L"\\main.dll"));

  end_interrupted_run();  // the handler's end: the lock released
  main_steps.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_EQ(ends.load(), 2);
  EXPECT_FALSE(path_exists(target));
}

}  // namespace
