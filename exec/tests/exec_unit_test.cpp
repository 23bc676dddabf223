// The exec main module's own steps: parsing the program record and
// building the program's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/app_dir_placeholder.h"
#include "exec/program_command_line.h"
#include "exec/program_record.h"
#include "packer/verbs/exec_records.h"
#include "tests/support/test_files.h"

namespace {

// The bytes are a std::string so that a row can hold a NUL; program and arguments are read only
// where valid is true.
struct record_row {
  std::string bytes;
  bool valid;
  const wchar_t *program;
  std::vector<std::wstring> arguments;
};

TEST(ProgramRecord, ParsesTheProgramAndLeadingArgumentsAndRefusesPathsOutOfTheTree) {
  // The dot rows turn on how Windows drops trailing dots and spaces from a name: '.. ' could
  // become '..', so it is refused, while the leading dot of '.config' is harmless. The row with a
  // NUL passes its length, 8 + 5 = 13 bytes; without it the string would stop after '-a' and be
  // refused for its missing line feed instead.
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
  // Every row parses into this one buffer and the record points into it, so a row's checks must
  // finish before the next parse.
  static wchar_t items[PROGRAM_RECORD_CHARS];
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const record_row &row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    program_record record{};
    ASSERT_EQ(parse_program_record(row.bytes.data(), row.bytes.size(), items, &record), row.valid);
    // Refused rows carry a null program, which must not reach the std::wstring comparison below.
    if (!row.valid) continue;
    EXPECT_EQ(std::wstring(record.program), row.program);
    // The walk below takes its steps from the expected list, so a differing count has to stop the
    // test before it reads past the stored items.
    ASSERT_EQ(record.argument_count, static_cast<int>(row.arguments.size()));
    const wchar_t *argument = record.arguments;
    for (const std::wstring &expected : row.arguments) {
      EXPECT_EQ(std::wstring(argument), expected);
      // Steps over the text and its NUL: '--flag' takes 7 characters and 'two words' 10, so the
      // empty third argument is the lone NUL at offset 17.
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
    // Counts the whole record, line feeds included; the text is ASCII, so one byte is one unit.
    size_t units;
    bool valid;
  };
  const row rows[] = {
      {"as long as the packer allows", PROGRAM_RECORD_UNITS, true},
      {"one unit longer", PROGRAM_RECORD_UNITS + 1, false},
  };
  static wchar_t items[PROGRAM_RECORD_CHARS];
  for (const row &r : rows) {
    // The head takes 8 units and the last line feed 1, so units - 9 fillers make the record
    // exactly units long.
    std::string bytes = head + std::string(r.units - head.size() - 1, 'x') + "\n";
    program_record record{};
    EXPECT_EQ(parse_program_record(bytes.data(), bytes.size(), items, &record), r.valid) << "row " << r.what;
    if (r.valid) {
      // The full length shows that the argument at the limit was not cut short.
      EXPECT_EQ(wcslen(record.arguments), r.units - head.size() - 1) << "row " << r.what;
    }
  }
}

TEST(AppDirPlaceholder, ReplacesThePlaceholderAndKeepsEveryOtherCharacter) {
  const std::wstring dir = L"C:\\Users\\J\u00f6rg M\\AppData\\Local\\Temp\\onefile_1_2_x";
  struct row {
    const wchar_t *argument;
    std::wstring expected;
  };
  const row rows[] = {
      {L"{APP_DIR}", dir},
      {L"{APP_DIR}\\app.js", dir + L"\\app.js"},
      {L"--require={APP_DIR}\\boot.js", L"--require=" + dir + L"\\boot.js"},
      {L"{APP_DIR};{APP_DIR}\\lib", dir + L";" + dir + L"\\lib"},
      {L"{APP_DIR}{APP_DIR}", dir + dir},
      // Written literally: doubled braces around the name.
      {L"{{APP_DIR}}", L"{APP_DIR}"},
      {L"x{{APP_DIR}}\\{APP_DIR}", L"x{APP_DIR}\\" + dir},
      {L"{{{APP_DIR}}}", L"{{APP_DIR}}"},
      {L"{{APP_DIR}", L"{" + dir},
      // Anything else stands as it is: other names, other cases, JSON.
      {L"{app_dir}", L"{app_dir}"},
      {L"{APP_DIR", L"{APP_DIR"},
      {L"{ APP_DIR}", L"{ APP_DIR}"},
      {L"{TEMP}\\x", L"{TEMP}\\x"},
      {L"{\"a\":{\"b\":[{}]}}", L"{\"a\":{\"b\":[{}]}}"},
      {L"{{x}}", L"{{x}}"},
      {L"", L""},
  };
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    SCOPED_TRACE("row " + std::to_string(i) + " " + narrow(rows[i].argument));
    static wchar_t buffer[CHILD_COMMAND_LINE_CHARS];
    expand_app_dir(buffer, CHILD_COMMAND_LINE_CHARS, rows[i].argument, dir.c_str());
    EXPECT_EQ(narrow(buffer), narrow(rows[i].expected));
  }
}

// A folder of any length the launcher unpacks into, twice over.
TEST(AppDirPlaceholder, ALongFolderIsReplacedWhole) {
  const std::wstring dir = L"\\\\?\\C:\\" + std::wstring(4000, L'd');
  static wchar_t buffer[CHILD_COMMAND_LINE_CHARS];
  expand_app_dir(buffer, CHILD_COMMAND_LINE_CHARS, L"-r={APP_DIR}\\a.js;{APP_DIR}", dir.c_str());
  EXPECT_EQ(std::wstring(buffer), L"-r=" + dir + L"\\a.js;" + dir);
}

// A result that does not fit is a broken bound, not an argument cut off.
TEST(AppDirPlaceholder, AResultThatDoesNotFitAborts) {
  wchar_t buffer[16];
  expand_app_dir(buffer, 16, L"{APP_DIR}", L"C:\\fifteen char");
  EXPECT_STREQ(buffer, L"C:\\fifteen char");
  EXPECT_EXIT(expand_app_dir(buffer, 16, L"{APP_DIR}x", L"C:\\fifteen char"),
              [](int code) { return code != 0 && code != 2; }, "");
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
      // The tree's folder goes into the leading arguments only, quoted as
      // its blanks need.
      {L"C:\\my temp\\app.exe", {L"{APP_DIR}\\app.js", L"--x={{APP_DIR}}"}, {L"{APP_DIR}"},
       L"\"C:\\my temp\\app.exe\" \"C:\\my temp\\app.js\" --x={APP_DIR} {APP_DIR}"},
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
    build_program_command_line(line, CHILD_COMMAND_LINE_CHARS, row.program_path, L"C:\\my temp", record,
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
  EXPECT_EXIT(build_program_command_line(line, 64, L"C:\\some\\longer\\path\\app.exe", L"C:\\t", record, 2, argv),
              [](int code) { return code != 0 && code != 2; }, "");
}

}  // namespace
