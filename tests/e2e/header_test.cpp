// The attached data header: only 'K' 'A' 'Y' lets a launcher go on.
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

// Runs a fixture launcher without arguments. The caller makes and removes temp, so it can still
// list what the run left there before deleting it.
process_result run_launcher_in(const std::wstring &exe, const std::wstring &temp) {
  std::wstring launcher = fixture_path(exe);
  return run_process(launcher_start_options(launcher, make_command_line(launcher, {}), temp));
}

TEST(AttachedDataHeader, RefusedHeadersEndWithTheMessageAndWriteNothing) {
  for (const wchar_t *exe : {L"header_kax.exe", L"header_lower_k.exe", L"header_ka_nul.exe"}) {
    SCOPED_TRACE(narrow(exe));
    std::wstring temp = make_temp_dir(L"header");
    process_result result = run_launcher_in(exe, temp);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "Error, couldn't find attached data header.\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

TEST(AttachedDataHeader, KayIsAccepted) {
  std::wstring temp = make_temp_dir(L"header");
  process_result result = run_launcher_in(L"header_kay.exe", temp);
  // Only the header message is ruled out. The exit code and standard error go unchecked, so a
  // launcher that passes the header and fails later for another reason still passes here.
  EXPECT_EQ(result.out.find("attached data header"), std::string::npos) << result.out;
  remove_tree(temp);
}

}  // namespace
