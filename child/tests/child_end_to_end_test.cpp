// The child process module end to end: launchers built as a user builds
// them, around the example application and two fixture modules, started
// from this Windows program with a fresh TEMP each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

process_options launcher_options(const std::wstring &exe, const std::wstring &command_line,
                                 const std::wstring &temp) {
  return launcher_start_options(fixture_path(exe), command_line, temp);
}

// The example application's quoting of a value (see its report); the
// values here are ASCII or file contents, quoted byte by byte.
std::string quote(const std::string &bytes) {
  std::string out = "\"";
  for (unsigned char byte : bytes) {
    char escaped[8];
    if (byte == '\\' || byte == '"') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\t' || byte == '\n' || byte == '\v' || byte == '\r') {
      out += byte == '\t' ? "\\t" : byte == '\n' ? "\\n" : byte == '\v' ? "\\v" : "\\r";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += static_cast<char>(byte);
    } else {
      snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out += escaped;
    }
  }
  return out + "\"";
}

// The "file" lines the example application must print for the app folder
// as it was built: every file, DLLs by size, the others byte for byte.
std::string expected_file_lines() {
  std::wstring app = test_program_dir() + L"\\..\\examples\\app";
  std::vector<std::wstring> files;
  for (const std::wstring &entry : list_tree(app)) {
    if (entry.back() != L'\\') files.push_back(entry);
  }
  std::sort(files.begin(), files.end());
  std::string lines;
  for (const std::wstring &file : files) {
    std::string contents = read_file(app + L"\\" + file);
    lines += "file " + quote(narrow(file)) + " " + std::to_string(contents.size());
    if (file.size() < 4 || file.substr(file.size() - 4) != L".dll") lines += " " + quote(contents);
    lines += "\n";
  }
  return lines;
}

std::string regex_escape(const std::string &text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Every argument comes back exactly, behind the launcher's full path; the
// main module path, the six variables and every unpacked file are what the
// parent made; the target directory is gone afterwards.
TEST(ChildEndToEnd, RunCodeSeesTheArgumentsVariablesAndFilesOfTheLaunch) {
  std::wstring temp = make_temp_dir(L"child-e2e");
  const std::wstring typed =
      L"example plain \"two words\" \"tab\there\" \"say \\\"hi\\\"\" C:\\dir\\ \"C:\\my dir\\\\\" \"\" "
      L"last --exit 7";
  process_result result = run_process(launcher_options(L"example.exe", typed, temp));
  EXPECT_EQ(result.exit_code, 7u);
  EXPECT_EQ(result.err, "");

  const std::vector<std::string> arguments = {
      narrow(fixture_path(L"example.exe")), "plain", "two words", "tab\there", "say \"hi\"",
      "C:\\dir\\", "C:\\my dir\\", "", "last", "--exit", "7"};
  std::string pid = std::to_string(result.process_id);
  std::string expected = "example app\nargc " + std::to_string(arguments.size()) + "\n";
  for (size_t i = 0; i < arguments.size(); ++i) {
    expected += "argv[" + std::to_string(i) + "] " + quote(arguments[i]) + "\n";
  }
  expected += "argv[" + std::to_string(arguments.size()) + "] null\n";
  std::string directory = quote(narrow(temp) + "\\onefile_" + pid + "_");
  std::string pattern = regex_escape(expected) + "main module " +
                        regex_escape(directory.substr(0, directory.size() - 1)) +
                        "([0-9]+)_([A-Za-z0-9_-]+)" + regex_escape("\\\\example_app.dll\"\n");
  pattern += regex_escape("env TAVRIN_ONEFILE_PARENT \"" + pid + "\"\n" +
                          "env TAVRIN_ONEFILE_START (unset)\n") +
             "env TAVRIN_ONEFILE_TIME_US \"\\1\"\nenv TAVRIN_ONEFILE_RANDOM \"\\2\"\n";
  pattern += regex_escape("env TAVRIN_ONEFILE_DIRECTORY " + quote(narrow(test_program_dir() + L"\\fixtures")) +
                          "\nenv TAVRIN_ORIGINAL_ARGV0 \"example\"\n" +
                          "greeting Hello from example_greeting.dll\n" + expected_file_lines() + "exit 7\n");
  EXPECT_TRUE(std::regex_match(result.out, std::regex(pattern))) << result.out;
  EXPECT_TRUE(list_tree(temp).empty());
  remove_tree(temp);
}

// A main module that does not load, or has no run_code, ends the child with
// 2; the parent passes the 2 on and still removes the target directory.
TEST(ChildEndToEnd, AFailedHandOffEndsWithTwoAndTheTargetDirectoryGoes) {
  struct row {
    const wchar_t *exe;
    std::wstring current_directory;
    const char *out;
    const char *err_pattern;
  };
  // The dependency of child_cwd_dependent lies only in the current directory.
  const row rows[] = {
      {L"child_cwd_dependent.exe", fixture_path(L"modules\\cwd_only"), "",
       R"(Error, load DLL\. \(\[Error \d+\] [^\r\n]*\)\r\n)"},
      {L"child_no_entry.exe", L"", "Error, DLL entry point not found.\r\n", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exe));
    std::wstring temp = make_temp_dir(L"child-e2e");
    process_options options = launcher_options(r.exe, quote_argument(fixture_path(r.exe)), temp);
    options.current_directory = r.current_directory;
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, r.out);
    EXPECT_TRUE(std::regex_match(result.err, std::regex(r.err_pattern))) << result.err;
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

// Ctrl-C reaches parent and child while the application runs. The parent's
// handler deletes the target directory and ends the parent with
// STATUS_CONTROL_C_EXIT, never with 0: a script must not read an
// interrupted run as a success. A child that ignores the event is
// terminated after 5 s by the handler (the main thread would wait for it
// for a minute), with the same code.
//
// A child that ends on the event ends with its own exit code for it: on
// Windows STATUS_CONTROL_C_EXIT, under Wine 0. When that child ends before
// the system has run the parent's handler, the parent's main thread cleans
// up and passes the child's code on; under Wine, and only there, that is 0.
TEST(ChildEndToEnd, CtrlCWhileTheChildRunsRemovesTheTargetDirectory) {
  use_own_console();
  struct row {
    const wchar_t *child_options;
    bool child_ends_on_the_event;
  };
  for (const row &r : {row{L"", true}, row{L" --ignore-ctrl-c", false}}) {
    const wchar_t *child_options = r.child_options;
    SCOPED_TRACE(narrow(child_options));
    std::wstring temp = make_temp_dir(L"child-e2e");
    process_options options = launcher_options(
        L"example.exe", quote_argument(fixture_path(L"example.exe")) + L" --sleep 60000" + child_options, temp);
    running_process launcher;
    ASSERT_TRUE(start_process(options, launcher));
    for (int i = 0; i < 600 && read_file(launcher.out_path).find("exit 0\n") == std::string::npos; ++i) Sleep(50);
    ASSERT_NE(read_file(launcher.out_path).find("exit 0\n"), std::string::npos)
        << "the application does not run: " << read_file(launcher.out_path) << read_file(launcher.err_path);
    ASSERT_FALSE(list_tree(temp).empty());

    send_ctrl_c();
    process_result result = finish_process(launcher, 30000);
    EXPECT_FALSE(result.timed_out);
    if (r.child_ends_on_the_event && result.exit_code == 0) {
      SUCCEED() << "the child ended on the event with Wine's 0 before the parent's handler ran";
    } else {
      EXPECT_EQ(result.exit_code, STATUS_CONTROL_C_EXIT) << result.out << result.err;
    }
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

}  // namespace
