// launch_child_and_wait, seen from outside: a probe starts itself as the
// child, waits, cleans up and ends with the child's exit code.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

std::wstring probe_path() { return test_program_dir() + L"\\child_launch_probe.exe"; }

// A target directory with a nested tree for the clean-up to delete.
std::wstring make_target() {
  std::wstring target = make_temp_dir(L"launch");
  CreateDirectoryW((target + L"\\sub dir").c_str(), nullptr);
  write_file(target + L"\\sub dir\\file.txt", "contents");
  write_file(target + L"\\main.dll", "x");
  return target;
}

process_options probe_options(const std::wstring &program, const std::wstring &target) {
  process_options options;
  options.application = program;
  options.command_line = L"probe one \"two words\" \"\"";
  options.environment = {{L"TAVRIN_PROBE_CHILD", std::nullopt}, {L"TAVRIN_PROBE_TARGET", target}};
  return options;
}

std::string child_line(const std::wstring &program) {
  return "child " + narrow(quote_argument(program)) + " one \"two words\" \"\"\n";
}

TEST(ChildLaunch, TheChildsExitCodeComesBackWholeAndTheTargetIsDeleted) {
  for (DWORD code : {0x0u, 0x3u, 0x7u, 0xFFFFFFFFu, 0xC0000005u}) {
    SCOPED_TRACE(code);
    std::wstring target = make_target();
    process_options options = probe_options(probe_path(), target);
    options.environment.push_back({L"TAVRIN_PROBE_EXIT_CODE", std::to_wstring(code)});
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, code);
    // The child wrote to the parent's own standard output.
    EXPECT_EQ(result.out, child_line(probe_path()));
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(path_exists(target));
    remove_tree(target);
  }
}

TEST(ChildLaunch, AFailedLaunchIsReportedWithExitCodeTwoAndLeavesTheTarget) {
  // The probe renames its own file before the launch, so that the module
  // path names no file any more.
  std::wstring folder = make_temp_dir(L"launch-copy");
  std::wstring copy = folder + L"\\launch_copy.exe";
  ASSERT_TRUE(CopyFileW(probe_path().c_str(), copy.c_str(), /*fail_if_exists=*/TRUE));
  std::wstring target = make_target();
  process_options options = probe_options(copy, target);
  options.environment.push_back({L"TAVRIN_PROBE_MOVE_SELF", L"1"});
  process_result result = run_process(options);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(std::regex_match(result.err, std::regex(R"(Error, couldn't launch child \(\[Error 2\] [^\r\n]*\)\r\n)")))
      << result.err;
  EXPECT_TRUE(path_exists(target + L"\\sub dir\\file.txt"));
  remove_tree(target);
  remove_tree(folder);
}

// A start that fails with ERROR_INTERNAL_ERROR (under Wine: a new process
// that died before any of its code ran) is tried once more; any other
// error, and 1359 twice, is reported at once, and the target stays.
TEST(ChildLaunch, OnlyAStartThatFailedWithAnInternalErrorIsTriedOnceMore) {
  struct row {
    const wchar_t *failing_starts;  // errors of the first calls, in order
    DWORD exit_code;
    std::string out;
    const char *err_pattern;  // empty: nothing on standard error
  };
  const row rows[] = {
      {L"1359", 0, "start 1\nstart 2\n" + child_line(probe_path()), ""},
      // The error reported is the second call's.
      {L"1359,5", 2, "start 1\nstart 2\n", R"(Error, couldn't launch child \(\[Error 5\] [^\r\n]*\)\r\n)"},
      {L"1359,1359", 2, "start 1\nstart 2\n", R"(Error, couldn't launch child \(\[Error 1359\] [^\r\n]*\)\r\n)"},
      {L"5", 2, "start 1\n", R"(Error, couldn't launch child \(\[Error 5\] [^\r\n]*\)\r\n)"},
      {L"1450", 2, "start 1\n", R"(Error, couldn't launch child \(\[Error 1450\] [^\r\n]*\)\r\n)"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.failing_starts));
    std::wstring target = make_target();
    process_options options = probe_options(probe_path(), target);
    options.environment.push_back({L"TAVRIN_PROBE_FAIL_STARTS", r.failing_starts});
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.out, r.out);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(r.err_pattern))) << result.err;
    // Deleted after the child's run; left as it is after a failed launch.
    EXPECT_EQ(path_exists(target), r.exit_code == 2);
    remove_tree(target);
  }
}

// A second thread runs the console handler as soon as the child's handle
// is in its slot: the child is created suspended, so the handler always
// finds it and ends it (waiting up to 5 s, then terminating it). The main
// thread still reads the true exit code from a handle of its own, and the
// run ends as interrupted, never with the child's code, not even 0.
TEST(ChildLaunch, AConsoleEventDuringTheWaitEndsTheChildAndTheRunAsInterrupted) {
  struct row {
    const wchar_t *sleep_ms;
    DWORD exit_code;
    DWORD read_by_main_thread;
  };
  const row rows[] = {{L"1500", 0, 0}, {L"1500", 9, 9}, {L"forever", 9, STATUS_CONTROL_C_EXIT}};
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.sleep_ms) + " " + std::to_string(r.exit_code));
    std::wstring target = make_target();
    process_options options = probe_options(probe_path(), target);
    options.environment.push_back({L"TAVRIN_PROBE_EVENT_THREAD", L"1"});
    options.environment.push_back({L"TAVRIN_PROBE_SLEEP_MS", r.sleep_ms});
    options.environment.push_back({L"TAVRIN_PROBE_EXIT_CODE", std::to_wstring(r.exit_code)});
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, STATUS_CONTROL_C_EXIT);
    EXPECT_EQ(result.out, child_line(probe_path()) + "handler returned 0\nlaunch returned " +
                              std::to_string(r.read_by_main_thread) + "\n");
    EXPECT_FALSE(path_exists(target));
    remove_tree(target);
  }
}

// A console event whose clean-up ran before the child's handle was in its
// slot: the launch finds the run interrupted and ends the suspended child
// before it ever runs (no "child" line), instead of letting it start in a
// deleted directory.
TEST(ChildLaunch, AChildLaunchedAfterTheEventsCleanUpNeverRuns) {
  std::wstring target = make_target();
  process_options options = probe_options(probe_path(), target);
  options.environment.push_back({L"TAVRIN_PROBE_EVENT_FIRST", L"1"});
  process_result result = run_process(options);
  EXPECT_EQ(result.exit_code, STATUS_CONTROL_C_EXIT);
  EXPECT_EQ(result.out, "handler returned 0\nlaunch returned " + std::to_string(STATUS_CONTROL_C_EXIT) + "\n");
  EXPECT_FALSE(path_exists(target));
  remove_tree(target);
}

}  // namespace
