// Launchers packed with tavrin pack --exec around the probe program
// (a console program with its DLL beside it and a data file), started from
// this Windows program with a fresh TEMP each: arguments, handles,
// environment, exit codes, failures, a killed launcher and Ctrl-C.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

const wchar_t TEST_MARK[] = L"mark gr\u00fc\u00dfe";

process_options exec_options(const wchar_t *exe, const std::vector<std::wstring> &arguments,
                             const std::wstring &temp) {
  process_options options =
      launcher_start_options(fixture_path(exe), make_command_line(fixture_path(exe), arguments), temp);
  options.environment.push_back({L"TAVRIN_TEST_MARK", std::wstring(TEST_MARK)});
  return options;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

std::string regex_escape(const std::string &text) {
  return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// The probe's report for a launch of launcher process `pid` below temp:
// its own path in the target directory first, then the arguments.
void expect_report(const process_result &result, const std::wstring &temp, const std::vector<std::wstring> &arguments,
                   const std::wstring &current_directory) {
  std::vector<std::string> lines = lines_of(result.out);
  ASSERT_GE(lines.size(), arguments.size() + 8) << result.out;
  EXPECT_EQ(lines[0], "probe");
  EXPECT_EQ(lines[1], "argc " + std::to_string(arguments.size() + 1));
  std::string program = regex_escape(narrow(temp) + "\\onefile_" + std::to_string(result.process_id) + "_") +
                        "[0-9]+_[A-Za-z0-9_-]+" + regex_escape("\\bin\\exec_probe.exe");
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(argv\[0\] \[)" + program + R"(\])"))) << lines[2];
  for (size_t i = 0; i < arguments.size(); ++i) {
    EXPECT_EQ(lines[3 + i], "argv[" + std::to_string(i + 1) + "] [" + narrow(arguments[i]) + "]");
  }
  size_t next = 3 + arguments.size();
  EXPECT_EQ(lines[next], "text text from exec_probe_text.dll");
  EXPECT_EQ(lines[next + 1], "cwd " + narrow(current_directory));
  EXPECT_EQ(lines[next + 2], "env TAVRIN_ONEFILE_PARENT " + std::to_string(result.process_id));
  EXPECT_EQ(lines[next + 3], "env TAVRIN_ONEFILE_DIRECTORY " + narrow(test_program_dir() + L"\\fixtures"));
  EXPECT_EQ(lines[next + 5], "env TAVRIN_TEST_MARK " + narrow(TEST_MARK));
}

const std::vector<std::wstring> TRICKY_ARGUMENTS = {
    L"plain", L"two words", L"tab\there", L"say \"hi\"", L"C:\\dir\\", L"C:\\my dir\\", L"", L"a\\\\b c",
    L"a\\\"b", L"gr\u00fc\u00dfe \u6587\u5b57", L"last"};

// Every argument reaches the program unchanged, behind the leading ones of
// the build, with the launcher's environment and current directory; the
// target directory is gone afterwards.
TEST(ExecEndToEnd, TheProgramGetsLeadingThenGivenArgumentsEnvironmentAndCurrentDirectory) {
  struct row {
    const wchar_t *exe;
    std::vector<std::wstring> leading;
  };
  const row rows[] = {
      {L"exec_plain.exe", {}},
      {L"exec_leading.exe", {L"--lead", L"two words", L"", L"gr\u00fc\u00dfe"}},
      {L"exec_console.exe", {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exe));
    std::wstring temp = make_temp_dir(L"exec-e2e");
    std::wstring cwd = make_temp_dir(L"exec cwd");
    process_options options = exec_options(r.exe, TRICKY_ARGUMENTS, temp);
    options.current_directory = cwd;
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.err, "");
    std::vector<std::wstring> expected = r.leading;
    expected.insert(expected.end(), TRICKY_ARGUMENTS.begin(), TRICKY_ARGUMENTS.end());
    expect_report(result, temp, expected, cwd);
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
    remove_tree(cwd);
  }
}

// The unpacked tree's folder, from the probe's report of its own path.
std::string tree_of_probe(const std::vector<std::string> &lines) {
  const std::string head = "argv[0] [";
  const std::string tail = "\\bin\\exec_probe.exe]";
  if (lines.size() < 3 || lines[2].compare(0, head.size(), head) != 0 || lines[2].size() < head.size() + tail.size() ||
      lines[2].compare(lines[2].size() - tail.size(), tail.size(), tail) != 0) {
    return "";
  }
  return lines[2].substr(head.size(), lines[2].size() - head.size() - tail.size());
}

// {APP_DIR} in the build's leading arguments becomes the folder the files
// were unpacked into, wherever the user stands: the per-run target
// directory or the kept tree, their paths with blanks and non-ASCII
// letters. The probe opens the file its first argument names. (Wine 8
// starts no program whose path passes 260 characters, {APP_DIR} or not:
// CreateProcessW answers 2, also given its short or \\?\ form; long
// folders are the unit test's.)
TEST(ExecEndToEnd, AppDirInLeadingArgumentsIsTheUnpackedTreeFromAnyFolder) {
  struct row {
    const wchar_t *exe;
    std::wstring temp_name;
    bool cached;
  };
  const row rows[] = {
      {L"exec_app_dir.exe", L"exec app dir gr\u00fc\u00dfe", false},
      {L"exec_app_dir_cached.exe", L"exec app dir cached", true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exe) + " TEMP " + narrow(r.temp_name.substr(0, 30)));
    std::wstring temp = make_temp_dir(r.temp_name);
    std::wstring elsewhere = make_temp_dir(L"exec elsewhere");
    process_options options = exec_options(r.exe, {L"--open-first", L"given"}, temp);
    options.current_directory = elsewhere;
    options.limited_token = r.cached;
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines = lines_of(result.out);
    std::string tree = tree_of_probe(lines);
    std::string expected_start =
        narrow(temp) + (r.cached ? "\\kept gr\xc3\xbc\xc3\x9f" "e\\Exec App Dir\\" : "\\onefile_");
    EXPECT_EQ(tree.compare(0, expected_start.size(), expected_start), 0) << result.out;
    const std::vector<std::string> arguments = {tree + "\\data\\note.txt", "--require=" + tree + "\\boot.js",
                                                tree + "|" + tree, "{APP_DIR}", "--open-first", "given"};
    ASSERT_GE(lines.size(), arguments.size() + 4) << result.out;
    EXPECT_EQ(lines[1], "argc " + std::to_string(arguments.size() + 1));
    for (size_t i = 0; i < arguments.size(); ++i) {
      EXPECT_EQ(lines[3 + i], "argv[" + std::to_string(i + 1) + "] [" + arguments[i] + "]");
    }
    EXPECT_EQ(lines[3 + arguments.size() + 1], "cwd " + narrow(elsewhere));
    EXPECT_NE(result.out.find("\nfirst note beside the program\n"), std::string::npos) << result.out;
    if (!r.cached) {
      EXPECT_TRUE(list_tree(temp).empty());
    }
    for (int i = 0; i < 100 && !remove_tree(temp); ++i) Sleep(100);
    remove_tree(elsewhere);
  }
}

// Node.js for Windows packed as the README shows it, a script and a
// module it preloads named through {APP_DIR}: run from another folder, per
// run and cached, the script gets the user's arguments as they are.
TEST(ExecEndToEnd, NodeJsRunsItsScriptFromTheTreeFromAnyFolder) {
  if (!path_exists(fixture_path(L"node_app.exe"))) {
    GTEST_SKIP() << "no Node.js for Windows in the build (scripts/fetch-node-windows.sh)";
  }
  // Node.js 16 and later refuse the Windows 7 that Wine 8 reports by
  // default: Windows 10 for node.exe alone.
  const wchar_t version[] = L"win10";
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\node.exe", L"Version", REG_SZ, version,
                            sizeof version),
            ERROR_SUCCESS);
  struct row {
    const wchar_t *exe;
    bool cached;
  };
  for (const row &r : {row{L"node_app.exe", false}, row{L"node_app_cached.exe", true}}) {
    SCOPED_TRACE(narrow(r.exe));
    std::wstring temp = make_temp_dir(L"node app gr\u00fc\u00dfe");
    std::wstring elsewhere = make_temp_dir(L"node elsewhere");
    process_options options = exec_options(r.exe, {L"two words", L"--version", L"gr\u00fc\u00dfe", L"--fail"}, temp);
    options.current_directory = elsewhere;
    options.limited_token = r.cached;
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
    std::vector<std::string> lines = lines_of(result.out);
    ASSERT_EQ(lines.size(), 4u) << result.out << result.err;
    std::string tree = lines[0].substr(4);
    std::string expected_start = narrow(temp) + (r.cached ? "\\tavrin-cache\\Node App\\" : "\\onefile_");
    EXPECT_EQ(lines[0].compare(0, 4 + expected_start.size(), "app " + expected_start), 0) << result.out;
    EXPECT_EQ(lines[1], "boot " + tree);
    EXPECT_EQ(lines[2], "data hello from the packed tree");
    EXPECT_EQ(lines[3], "args [\"two words\",\"--version\",\"gr\xc3\xbc\xc3\x9f" "e\",\"--fail\"]");
    if (!r.cached) {
      EXPECT_TRUE(list_tree(temp).empty());
    }
    for (int i = 0; i < 100 && !remove_tree(temp); ++i) Sleep(100);
    remove_tree(elsewhere);
  }
}

TEST(ExecEndToEnd, ExitCodesComeBackWhole) {
  struct row {
    std::vector<std::wstring> arguments;
    DWORD exit_code;
  };
  const row rows[] = {
      {{L"--exit", L"0"}, 0},
      {{L"--exit", L"3"}, 3},
      {{L"--crash"}, 0xC0000005},
      {{L"--exit", L"0xFFFFFFFF"}, 0xFFFFFFFF},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.arguments[0]) + " " + std::to_string(r.exit_code));
    std::wstring temp = make_temp_dir(L"exec-e2e");
    process_result result = run_process(exec_options(L"exec_plain.exe", r.arguments, temp));
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(lines_of(result.out).at(0), "probe");
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

// Standard input reaches the program byte for byte, and it finds its data
// files relative to its own folder wherever the user stands.
TEST(ExecEndToEnd, StandardInputAndFilesBesideTheProgramReachIt) {
  std::wstring temp = make_temp_dir(L"exec-e2e");
  std::wstring input_dir = make_temp_dir(L"exec-input");
  const std::string input = "line one\r\nline two \xc3\xbc\n\x01\xff end";
  write_file(input_dir + L"\\input.bin", input);
  process_options options = exec_options(L"exec_plain.exe", {L"--read-data", L"--echo-input"}, temp);
  options.input_path = input_dir + L"\\input.bin";
  options.current_directory = input_dir;
  process_result result = run_process(options);
  EXPECT_EQ(result.exit_code, 0u);
  std::string tail = "data note beside the program\n" + input;
  ASSERT_GE(result.out.size(), tail.size()) << result.out;
  EXPECT_EQ(result.out.substr(result.out.size() - tail.size()), tail);
  EXPECT_TRUE(list_tree(temp).empty());
  remove_tree(temp);
  remove_tree(input_dir);
}

// A program that cannot be started, or a record that names none inside
// the tree: one line naming it, exit code 2, nothing left on disk.
TEST(ExecEndToEnd, AProgramThatCannotStartEndsWithTwoAndANamedMessage) {
  struct row {
    const wchar_t *exe;
    const char *out_pattern;
    const char *err_pattern;
  };
  const row rows[] = {
      {L"exec_missing.exe", "", R"(Error, couldn't start program 'bin\\missing\.exe'\. \(\[Error \d+\] [^\r\n]*\)\r\n)"},
      {L"exec_damaged.exe", "", R"(Error, couldn't start program 'damaged\.exe'\. \(\[Error \d+\] [^\r\n]*\)\r\n)"},
      {L"exec_outside.exe",
       R"(Error, program record '[^'\r\n]*\\onefile_[^'\r\n]*\\tavrin-exec\.txt' is malformed or names no program inside the unpacked folder\.\r\n)",
       ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exe));
    std::wstring temp = make_temp_dir(L"exec-e2e");
    process_result result = run_process(exec_options(r.exe, {L"arg"}, temp));
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(r.out_pattern))) << result.out;
    EXPECT_TRUE(std::regex_match(result.err, std::regex(r.err_pattern))) << result.err;
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

// Waits until the probe, started with --sleep, has printed its ids.
bool wait_for_probe_ids(const running_process &launcher, DWORD *program, DWORD *child) {
  std::regex ids(R"(pid (\d+) parent (\d+)\n)");
  for (int i = 0; i < 600; ++i) {
    std::smatch match;
    std::string out = read_file(launcher.out_path);
    if (std::regex_search(out, match, ids)) {
      *program = static_cast<DWORD>(std::stoul(match[1]));
      *child = static_cast<DWORD>(std::stoul(match[2]));
      return true;
    }
    Sleep(50);
  }
  return false;
}

// The program ends when the launcher is killed: the parent (as a user
// ends the launcher) or the child that runs the program.
TEST(ExecEndToEnd, KillingTheLauncherEndsTheProgram) {
  for (bool kill_parent : {true, false}) {
    SCOPED_TRACE(kill_parent ? "parent killed" : "child killed");
    std::wstring temp = make_temp_dir(L"exec-e2e");
    running_process launcher;
    ASSERT_TRUE(start_process(exec_options(L"exec_plain.exe", {L"--sleep", L"60000"}, temp), launcher));
    DWORD program_id = 0;
    DWORD child_id = 0;
    ASSERT_TRUE(wait_for_probe_ids(launcher, &program_id, &child_id));
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, program_id);
    ASSERT_NE(program, nullptr);
    if (kill_parent) {
      TerminateProcess(launcher.info.hProcess, 9);
    } else {
      HANDLE child = OpenProcess(PROCESS_TERMINATE, FALSE, child_id);
      ASSERT_NE(child, nullptr);
      TerminateProcess(child, 9);
      CloseHandle(child);
    }
    // Generous for a slow machine; at once in practice.
    EXPECT_EQ(WaitForSingleObject(program, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(program);
    process_result result = finish_process(launcher, 30000);
    EXPECT_FALSE(result.timed_out);
    // A parent that lives on passes the child's code on and cleans up.
    EXPECT_EQ(result.exit_code, 9u);
    if (!kill_parent) {
      EXPECT_TRUE(list_tree(temp).empty());
    }
    for (int i = 0; i < 100 && !remove_tree(temp); ++i) Sleep(100);
  }
}

// In the cached mode, started without elevation, one launcher process
// runs the program: the program's parent is the launcher that the user
// started, and the launcher passes the program's exit code on. Killing the
// launcher still ends the program, through the program's own job.
TEST(ExecEndToEnd, TheCachedModeRunsOneLauncherProcessAndTheProgram) {
  std::wstring temp = make_temp_dir(L"exec-cached");
  process_options options = exec_options(L"exec_cached.exe", {L"--exit", L"7"}, temp);
  options.limited_token = true;
  process_result first = run_process(options);
  EXPECT_EQ(first.exit_code, 7u) << first.out << first.err;

  options = exec_options(L"exec_cached.exe", {L"--sleep", L"60000"}, temp);
  options.limited_token = true;
  running_process launcher;
  ASSERT_TRUE(start_process(options, launcher));
  DWORD program_id = 0;
  DWORD parent_id = 0;
  ASSERT_TRUE(wait_for_probe_ids(launcher, &program_id, &parent_id));
  EXPECT_EQ(parent_id, launcher.info.dwProcessId);
  HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, program_id);
  ASSERT_NE(program, nullptr);
  TerminateProcess(launcher.info.hProcess, 9);
  // Generous for a slow machine; at once in practice.
  EXPECT_EQ(WaitForSingleObject(program, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  CloseHandle(program);
  process_result result = finish_process(launcher, 30000);
  EXPECT_EQ(result.exit_code, 9u);
  for (int i = 0; i < 100 && !remove_tree(temp); ++i) Sleep(100);
}

// The subsystem field of the launchers' optional header.
WORD subsystem_of(const std::wstring &path) {
  std::string image = read_file(path);
  if (image.size() < 0x40) return 0;
  DWORD offset = *reinterpret_cast<const DWORD *>(&image[0x3C]);
  if (image.size() < offset + 24 + 70) return 0;
  return static_cast<WORD>(static_cast<unsigned char>(image[offset + 24 + 68]) |
                           static_cast<unsigned char>(image[offset + 24 + 69]) << 8);
}

TEST(ExecEndToEnd, TheConsoleBuildHasTheConsoleSubsystem) {
  EXPECT_EQ(subsystem_of(fixture_path(L"exec_console.exe")), IMAGE_SUBSYSTEM_WINDOWS_CUI);
  EXPECT_EQ(subsystem_of(fixture_path(L"exec_plain.exe")), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

// The example command-line program (examples/tool), packed as the README
// shows: its DLL and its data file found beside it, its exit code passed on.
TEST(ExecEndToEnd, TheExampleWordCounterRunsFromItsLauncher) {
  std::wstring temp = make_temp_dir(L"exec-e2e");
  std::wstring input_dir = make_temp_dir(L"exec-input");
  write_file(input_dir + L"\\words.txt", "one two\nthree\n");
  struct row {
    std::vector<std::wstring> arguments;
    std::string out;
    DWORD exit_code;
  };
  const row rows[] = {
      {{}, "       2        3       14 -\r\n", 0},
      {{L"words.txt"}, "       2        3       14 words.txt\r\n", 0},
      // Through the C runtime's text-mode standard output.
      {{L"--about"},
       std::regex_replace(read_file(test_program_dir() + L"\\..\\examples\\tool\\share\\about.txt"),
                          std::regex("\n"), "\r\n"),
       0},
      {{L"missing.txt"}, "", 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.arguments.empty() ? "standard input" : narrow(r.arguments[0]));
    process_options options = exec_options(L"word-count.exe", r.arguments, temp);
    options.current_directory = input_dir;
    options.input_path = input_dir + L"\\words.txt";
    process_result result = run_process(options);
    EXPECT_EQ(result.out, r.out);
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_TRUE(list_tree(temp).empty());
  }
  remove_tree(temp);
  remove_tree(input_dir);
}

BOOL WINAPI consume_console_event(DWORD) { return TRUE; }

// Ctrl-C reaches the program, which ends on it in its own way; the
// launcher's processes stay until it has, and the parent cleans up. A
// program that ignores Ctrl-C is ended with the child, which the parent's
// clean-up terminates 5 seconds after the event. Last in this program: it
// gives the test program a console of its own.
TEST(ExecEndToEnd, CtrlCReachesTheProgramAndTheTargetDirectoryGoes) {
  FreeConsole();
  AllocConsole();
  struct row {
    const wchar_t *exe;
    const wchar_t *program_option;
    bool program_ends_itself;
  };
  const row rows[] = {
      {L"exec_plain.exe", L"--ctrl-c", true},
      {L"exec_console.exe", L"--ctrl-c", true},
      {L"exec_plain.exe", L"--ignore-ctrl-c", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exe) + " " + narrow(r.program_option));
    std::wstring temp = make_temp_dir(L"exec-e2e");
    running_process launcher;
    ASSERT_TRUE(start_process(exec_options(r.exe, {r.program_option, L"--sleep", L"60000"}, temp), launcher));
    DWORD program_id = 0;
    DWORD child_id = 0;
    ASSERT_TRUE(wait_for_probe_ids(launcher, &program_id, &child_id));
    HANDLE program = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, program_id);
    ASSERT_NE(program, nullptr);

    // The event reaches this program too; a handler that consumes it stays
    // for the rest of the program (Wine would end it with 0).
    SetConsoleCtrlHandler(consume_console_event, TRUE);
    GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
    EXPECT_EQ(WaitForSingleObject(program, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD program_exit = 0;
    GetExitCodeProcess(program, &program_exit);
    CloseHandle(program);
    process_result result = finish_process(launcher, 30000);
    EXPECT_FALSE(result.timed_out);
    if (r.program_ends_itself) {
      // The program's own ending, not one forced by the launcher.
      EXPECT_EQ(program_exit, 42u);
      EXPECT_NE(result.out.find("probe got ctrl-c\nprobe tidied up\n"), std::string::npos) << result.out;
    }
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

}  // namespace
