// The exec main module's own steps: parsing the program record and
// building the program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/program_command_line.h"
#include "exec/program_record.h"
#include "packer/verbs/exec_records.h"
#include "tests/support/test_files.h"

namespace {

struct record_row {
  std::string bytes;
  bool valid;
  const wchar_t *program;
  std::vector<std::wstring> arguments;
};

TEST(ProgramRecord, ParsesTheProgramAndLeadingArgumentsAndRefusesPathsOutOfTheTree) {
  const record_row rows[] = {
      {"app.exe\n", true, L"app.exe", {}},
      {"bin/app.exe\n--flag\ntwo words\n\n", true, L"bin\\app.exe", {L"--flag", L"two words", L""}},
      {"bin\\app.exe\r\n-v\r\n", true, L"bin\\app.exe", {L"-v"}},
      {"gr\xc3\xbc\xc3\x9f" "e\\\xe6\x96\x87.exe\n\xe6\x96\x87\n", true, L"gr\u00fc\u00dfe\\\u6587.exe", {L"\u6587"}},
      {"", false, nullptr, {}},
      {"app.exe", false, nullptr, {}},
      {"\n", false, nullptr, {}},
      {"..\\outside.exe\n", false, nullptr, {}},
      {"bin\\..\\..\\outside.exe\n", false, nullptr, {}},
      {"./app.exe\n", false, nullptr, {}},
      {"...\\app.exe\n", false, nullptr, {}},
      {".. \\app.exe\n", false, nullptr, {}},
      {"bin\\app.exe.\n", false, nullptr, {}},
      {".config\\app.exe\n", true, L".config\\app.exe", {}},
      {"bin\\\\app.exe\n", false, nullptr, {}},
      {"\\app.exe\n", false, nullptr, {}},
      {"/app.exe\n", false, nullptr, {}},
      {"C:\\app.exe\n", false, nullptr, {}},
      {"C:app.exe\n", false, nullptr, {}},
      {"app.exe:stream\n", false, nullptr, {}},
      {"bin\\\n", false, nullptr, {}},
      {"app\xff.exe\n", false, nullptr, {}},
      {std::string("app.exe\n-a\0b\n", 13), false, nullptr, {}},
      {"app.exe\n" + std::string(3 * PROGRAM_RECORD_CHARS, 'x') + "\n", false, nullptr, {}},
  };
  static wchar_t items[PROGRAM_RECORD_CHARS];
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const record_row &row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    program_record record{};
    ASSERT_EQ(parse_program_record(row.bytes.data(), row.bytes.size(), items, &record), row.valid);
    if (!row.valid) continue;
    EXPECT_EQ(std::wstring(record.program), row.program);
    ASSERT_EQ(record.argument_count, static_cast<int>(row.arguments.size()));
    const wchar_t *argument = record.arguments;
    for (const std::wstring &expected : row.arguments) {
      EXPECT_EQ(std::wstring(argument), expected);
      argument += wcslen(argument) + 1;
    }
  }
}

// tavrin pack refuses a record of more than PROGRAM_RECORD_UNITS units:
// the longest it writes must still be read whole.
TEST(ProgramRecord, TheLongestRecordThePackerWritesIsRead) {
  static_assert(PROGRAM_RECORD_UNITS == PROGRAM_RECORD_CHARS, "the packer and the exec main module disagree");
  const std::string head = "app.exe\n";
  struct row {
    const char *what;
    size_t units;
    bool valid;
  };
  const row rows[] = {
      {"as long as the packer allows", PROGRAM_RECORD_UNITS, true},
      {"one unit longer", PROGRAM_RECORD_UNITS + 1, false},
  };
  static wchar_t items[PROGRAM_RECORD_CHARS];
  for (const row &r : rows) {
    std::string bytes = head + std::string(r.units - head.size() - 1, 'x') + "\n";
    program_record record{};
    EXPECT_EQ(parse_program_record(bytes.data(), bytes.size(), items, &record), r.valid) << "row " << r.what;
    if (r.valid) {
      EXPECT_EQ(wcslen(record.arguments), r.units - head.size() - 1) << "row " << r.what;
    }
  }
}

struct command_line_row {
  const wchar_t *program_path;
  std::vector<std::wstring> leading;
  std::vector<std::wstring> given;  // argv[1] onward
  const wchar_t *expected;
};

TEST(ProgramCommandLine, ProgramThenLeadingThenGivenArgumentsEachQuotedAsNeeded) {
  const command_line_row rows[] = {
      {L"C:\\t\\app.exe", {}, {}, L"C:\\t\\app.exe"},
      {L"C:\\my temp\\app.exe", {}, {}, L"\"C:\\my temp\\app.exe\""},
      {L"C:\\t\\app.exe", {L"--lead", L"two words"}, {L"x"}, L"C:\\t\\app.exe --lead \"two words\" x"},
      {L"C:\\t\\app.exe", {L""}, {L"", L""}, L"C:\\t\\app.exe \"\" \"\" \"\""},
      {L"C:\\t\\app.exe", {}, {L"C:\\dir\\", L"C:\\my dir\\", L"say \"hi\"", L"a\\\"b", L"tab\there"},
       L"C:\\t\\app.exe C:\\dir\\ \"C:\\my dir\\\\\" \"say \\\"hi\\\"\" \"a\\\\\\\"b\" \"tab\there\""},
      {L"C:\\t\\app.exe", {}, {L"gr\u00fc\u00dfe"}, L"C:\\t\\app.exe gr\u00fc\u00dfe"},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const command_line_row &row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    std::wstring items;
    for (const std::wstring &argument : row.leading) items += argument + L'\0';
    program_record record{L"app.exe", items.c_str(), static_cast<int>(row.leading.size())};
    std::vector<wchar_t *> argv = {const_cast<wchar_t *>(L"C:\\launcher.exe")};
    for (const std::wstring &argument : row.given) argv.push_back(const_cast<wchar_t *>(argument.c_str()));
    argv.push_back(nullptr);
    wchar_t line[CHILD_COMMAND_LINE_CHARS];
    build_program_command_line(line, CHILD_COMMAND_LINE_CHARS, row.program_path, record,
                               static_cast<int>(argv.size() - 1), argv.data());
    EXPECT_EQ(narrow(line), narrow(row.expected));
  }
}

// A command line that would not fit its buffer is a broken bound, not a
// launch with arguments cut off.
TEST(ProgramCommandLine, ACommandLineThatDoesNotFitAborts) {
  std::wstring big(40, L'x');
  wchar_t *argv[] = {const_cast<wchar_t *>(L"launcher.exe"), &big[0], nullptr};
  program_record record{L"app.exe", L"", 0};
  wchar_t line[64];
  EXPECT_EXIT(build_program_command_line(line, 64, L"C:\\some\\longer\\path\\app.exe", record, 2, argv),
              [](int code) { return code != 0 && code != 2; }, "");
}

}  // namespace
