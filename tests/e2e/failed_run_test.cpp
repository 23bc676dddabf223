// A run that fails after the parent has made its target directory removes
// it before it ends, whether the directory is still empty (the first read
// fails) or partly unpacked (a later record fails): a damaged launcher
// fails at every start and never reaches a later run's sweep, so anything
// it left would pile up in TEMP.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

const char DECODE_FAILED[] = "Error, couldn't decode attached data.\r\n";

TEST(FailedRun, AFailedUnpackLeavesNothingInTemp) {
  struct row {
    const wchar_t *exe;
    std::string out;
    std::string err;  // a regular expression; "@" stands for TEMP
  };
  const row rows[] = {
      // Fails at the first read: the directory is still empty.
      {L"failed_no_frame.exe", DECODE_FAILED, ""},
      {L"failed_window28.exe", DECODE_FAILED, ""},
      // Fails once main.dll is partly written, with the file open.
      {L"failed_cut_frame.exe", DECODE_FAILED, ""},
      {L"failed_bad_checksum.exe", DECODE_FAILED, ""},
      // Fails after main.dll, in the next record.
      {L"failed_size_beyond_frame.exe", DECODE_FAILED, ""},
      {L"failed_long_name.exe", DECODE_FAILED, ""},
      // A file where a folder is needed: the message names the full path,
      // which is gone afterwards.
      {L"failed_open.exe", "",
       "Error, failed to open '@\\\\onefile_[0-9]+_[0-9]{6}_[A-Za-z0-9_-]{11}\\\\blocker\\\\inner\\.txt' "
       "for writing\\.\r\n"},
      // The same after 100 files whose closes wait 1 s each: many are still
      // being closed on the closing threads when the failure comes, for
      // longer than the delete's retries, and all are removed.
      {L"slow_close_failed_open.exe", "",
       "Error, failed to open '@\\\\onefile_[0-9]+_[0-9]{6}_[A-Za-z0-9_-]{11}\\\\blocker\\\\inner\\.txt' "
       "for writing\\.\r\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exe));
    std::wstring temp = make_temp_dir(L"failed");
    std::wstring launcher = fixture_path(r.exe);
    process_result result = run_process(launcher_start_options(launcher, make_command_line(launcher, {}), temp));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, r.out);
    std::string quoted_temp = std::regex_replace(narrow(temp), std::regex("\\\\"), "\\\\");
    std::string err = std::regex_replace(r.err, std::regex("@"), quoted_temp);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(err))) << result.err;
    std::vector<std::wstring> left = list_tree(temp);
    EXPECT_TRUE(left.empty()) << narrow(left.front());
    remove_tree(temp);
  }
}

}  // namespace
