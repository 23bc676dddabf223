// The launcher's failure lines and exit codes, seen from outside the
// process: exact bytes on each stream (text mode turns LF into CR LF).
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

process_result probe(const std::vector<std::wstring> &arguments) {
  process_options options;
  options.command_line = make_command_line(test_program_dir() + L"\\fatal_error_probe.exe", arguments);
  return run_process(options);
}

TEST(FatalError, ReportSystemErrorWritesOneLineWithoutTheSystemTextsLineBreak) {
  // 2 is ERROR_FILE_NOT_FOUND; its English text ends in CR LF, which must go.
  process_result result = probe({L"report", L"2"});
  EXPECT_EQ(result.exit_code, 0u);
  EXPECT_EQ(result.out, "");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(result.err, match, std::regex(R"(Error, load DLL\. \(\[Error 2\] ([^\r\n]+)\)\r\n)")))
      << result.err;
  EXPECT_NE(match[1].str().back(), ' ');
}

TEST(FatalError, ReportSystemErrorPrintsAnEmptyTextForAnUnknownCode) {
  // No system message exists for this code: the text is empty.
  process_result result = probe({L"report", L"0x2FFFFFFF"});
  EXPECT_EQ(result.err, "Error, load DLL. ([Error 805306367] )\r\n");
}

TEST(FatalError, ReportSystemErrorPrintsTheCodeAsASignedNumber) {
  process_result result = probe({L"report", L"0xC0000005"});
  EXPECT_EQ(result.err.rfind("Error, load DLL. ([Error -1073741819] ", 0), 0u) << result.err;
}

TEST(FatalError, FailuresEndWithExitCodeTwoAndTheirLine) {
  struct row {
    std::vector<std::wstring> arguments;
    std::string out;
    std::string err_prefix;
  };
  const row rows[] = {
      {{L"message"}, "Error, couldn't find attached data header.\r\n", ""},
      {{L"system"}, "", "Error, couldn't launch child ([Error 2] "},
      {{L"open", L"C:\\t\\a b.txt"}, "", "Error, failed to open 'C:\\t\\a b.txt' for writing.\r\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.arguments[0]));
    process_result result = probe(r.arguments);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, r.out);
    EXPECT_EQ(result.err.rfind(r.err_prefix, 0), 0u) << result.err;
  }
}

TEST(FatalError, AbortsEndAbnormallyNotWithTwo) {
  process_result aborted = probe({L"abort"});
  EXPECT_NE(aborted.exit_code, 0u);
  EXPECT_NE(aborted.exit_code, 2u);
  EXPECT_EQ(aborted.out, "");

  process_result expand = probe({L"expand", L"{TEMP}\\x"});
  EXPECT_NE(expand.exit_code, 0u);
  EXPECT_NE(expand.exit_code, 2u);
  EXPECT_EQ(expand.err, "Error, couldn't runtime expand spec '{TEMP}\\x'.\r\n");
}

}  // namespace
