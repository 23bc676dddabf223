// A signed launcher (example_signed.exe) runs exactly as the unsigned one
// (example.exe) around the same application: the same output, line for
// line, but for the lines that name the launcher's own path or differ at
// every run, and the same exit code.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

// The report without the lines that name the launcher or the run.
std::string without_run_lines(const std::string &report) {
  static const std::regex run_lines(
      "(argv\\[0\\]|main module|env TAVRIN_ONEFILE_(PARENT|TIME_US|RANDOM)) [^\n]*\n");
  return std::regex_replace(report, run_lines, "");
}

TEST(SignedLauncher, RunsExactlyAsTheUnsignedOne) {
  // The same typed command line for both, so TAVRIN_ORIGINAL_ARGV0 agrees.
  const wchar_t *const command_line = L"launcher hello \"two words\" --exit 3";
  process_result results[2];
  const wchar_t *const launchers[2] = {L"example.exe", L"example_signed.exe"};
  for (int i = 0; i < 2; ++i) {
    std::wstring temp = make_temp_dir(L"signed-e2e");
    results[i] = run_process(launcher_start_options(fixture_path(launchers[i]), command_line, temp));
    EXPECT_TRUE(list_tree(temp).empty()) << narrow(launchers[i]) << ": target directory left behind";
    remove_tree(temp);
  }
  EXPECT_EQ(results[0].exit_code, 3u);
  EXPECT_EQ(results[1].exit_code, results[0].exit_code);
  EXPECT_EQ(results[1].err, results[0].err);
  EXPECT_NE(results[0].out.find("greeting Hello from example_greeting.dll"), std::string::npos) << results[0].out;
  EXPECT_EQ(without_run_lines(results[1].out), without_run_lines(results[0].out));
}

}  // namespace
