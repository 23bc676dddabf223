// The child's command line, seen from a probe started with an exact command
// line: it prints what build_child_command_line() made of it, twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/shell_functions.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

std::wstring probe_path() { return test_program_dir() + L"\\child_command_line_probe.exe"; }

// The probe under the short first argument "x": the child must see the full
// module path in its place.
process_result run_probe(const std::wstring &arguments) {
  process_options options;
  options.application = probe_path();
  options.command_line = L"x" + (arguments.empty() ? L"" : L" " + arguments);
  return run_process(options);
}

std::vector<std::wstring> split(const std::wstring &command_line) {
  int count = 0;
  wchar_t **vector = shell_command_line_to_argv(command_line.c_str(), &count);
  std::vector<std::wstring> arguments(vector, vector + count);
  LocalFree(vector);
  return arguments;
}

struct row {
  const wchar_t *given;     // the probe's arguments, as typed after its name
  const wchar_t *expected;  // the child command line after the module path
};

// The arguments the child must get back are those the system's splitter
// finds in `given`; `expected` is how the command line carries them.
const row ROWS[] = {
    {L"plain", L"plain"},
    {L"\"two words\"", L"\"two words\""},
    {L"C:\\data\\", L"C:\\data\\"},
    {L"\"C:\\my data\\\\\"", L"\"C:\\my data\\\\\""},
    {L"\"say \\\"hi\\\"\"", L"\"say \\\"hi\\\"\""},
    {L"a\\\\\\\"b", L"\"a\\\\\\\"b\""},
    {L"\"a\\\\b c\"", L"\"a\\\\b c\""},
    {L"-v \"two words\"", L"-v \"two words\""},
    {L"\\\"", L"\"\\\"\""},
    {L"\"\"", L"\"\""},
    {L"a \"\" b \"\"", L"a \"\" b \"\""},
    {L"\"a\tb\"", L"\"a\tb\""},
    {L"a\nb", L"\"a\nb\""},
    {L"a\vb", L"\"a\vb\""},
    {L"a    b", L"a b"},
    {L"\"\\\\server\\share x\\\\\"", L"\"\\\\server\\share x\\\\\""},
    {L"gr\u00fc\u00dfe \u6587\u5b57", L"gr\u00fc\u00dfe \u6587\u5b57"},
};

TEST(ChildCommandLine, ModulePathFirstThenEveryArgumentQuotedAsNeeded) {
  std::wstring module = quote_argument(probe_path());
  for (const row &r : ROWS) {
    SCOPED_TRACE(narrow(r.given));
    std::string line = narrow(module + L" " + r.expected);
    process_result result = run_probe(r.given);
    EXPECT_EQ(result.out, line + "\n" + line + "\n");
    std::vector<std::wstring> given = split(std::wstring(L"x ") + r.given);
    std::vector<std::wstring> back = split(module + L" " + r.expected);
    given[0] = probe_path();
    EXPECT_EQ(back, given);
  }
}

TEST(ChildCommandLine, WithoutArgumentsItIsTheModulePathAlone) {
  std::string line = narrow(quote_argument(probe_path()));
  EXPECT_EQ(run_probe(L"").out, line + "\n" + line + "\n");
}

// The buffer holds 32767 units and the terminator: a command line of that
// length is built, one unit more aborts before anything is printed.
TEST(ChildCommandLine, ALineThatDoesNotFitAborts) {
  size_t prefix = quote_argument(probe_path()).size() + 1;
  std::wstring fits(32767 - prefix, L'a');
  process_result full = run_probe(fits);
  EXPECT_EQ(full.exit_code, 0u);
  EXPECT_EQ(full.out.size(), 2 * (32767 + 1));

  process_result over = run_probe(fits + L"a");
  EXPECT_NE(over.exit_code, 0u);
  EXPECT_NE(over.exit_code, 2u);
  EXPECT_EQ(over.out, "");
}

}  // namespace
