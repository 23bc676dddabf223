// The role decision, made inside role_probe processes started from this
// Windows program: the probe prints "child" or "parent".
#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

constexpr wchar_t PARENT_VARIABLE[] = L"TAVRIN_ONEFILE_PARENT";

std::wstring probe_path() { return test_program_dir() + L"\\role_probe.exe"; }
std::wstring link_dir() { return test_program_dir() + L"\\own_path linked programs"; }
std::wstring link_path() { return link_dir() + L"\\linked role probe.exe"; }

std::wstring short_form(const std::wstring &path) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
  return length != 0 && length < 4096 ? std::wstring(buffer) : L"<no short form>";
}

process_result run_probe(const std::wstring &program, const std::vector<std::wstring> &arguments,
                         const std::optional<std::wstring> &parent_value) {
  process_options options;
  options.application = program;
  options.command_line = make_command_line(program, arguments);
  options.environment.emplace_back(PARENT_VARIABLE, parent_value);
  return run_process(options);
}

// A process of the probe's own executable that has ended; its handle stays
// open while the object lives, so its id is not given to another process.
struct ended_probe {
  PROCESS_INFORMATION info{};
  ended_probe() {
    std::wstring command_line = make_command_line(probe_path(), {L"unknown", L"arguments", L"given"});
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    EXPECT_TRUE(create_process_retrying(/*token=*/nullptr, probe_path().c_str(), &command_line[0],
                                        /*inherit_handles=*/FALSE, /*flags=*/0, nullptr, nullptr, &startup, &info));
    WaitForSingleObject(info.hProcess, INFINITE);
  }
  ~ended_probe() {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
};

TEST(DetectChildRole, FromTheParentVariableAndTheProcessItNames) {
  // The id of a probe that has ended and whose handles are all closed.
  const DWORD gone_id = run_probe(probe_path(), {}, std::nullopt).process_id;
  ended_probe held;
  const std::wstring gone = std::to_wstring(gone_id);
  const std::wstring held_id = std::to_wstring(held.info.dwProcessId);
  const std::wstring this_test = std::to_wstring(GetCurrentProcessId());

  const std::wstring copy_dir = make_temp_dir(L"role_copy");
  const std::wstring copy = copy_dir + L"\\role_probe.exe";
  ASSERT_TRUE(CopyFileW(probe_path().c_str(), copy.c_str(), /*fail_if_exists=*/TRUE));

  const std::wstring plain = probe_path();
  const std::wstring link = link_path();
  struct row {
    const char *name;
    std::wstring program;
    std::vector<std::wstring> arguments;
    std::optional<std::wstring> parent_value;  // nullopt: removed
    const char *role;
  };
  const row rows[] = {
      {"unset", plain, {}, std::nullopt, "parent"},
      {"empty", plain, {}, L"", "parent"},
      {"letters", plain, {}, L"abc", "parent"},
      {"twenty digits, out of range", plain, {}, L"12345678901234567890", "parent"},
      {"ended process, all handles closed", plain, {}, gone, "parent"},
      {"ended process of the same executable, a handle still open", plain, {}, held_id, "parent"},
      {"live process of another executable", plain, {}, this_test, "parent"},
      {"negative number", plain, {}, L"-" + this_test, "parent"},
      // The probe writes its own id into the template ('#') before deciding.
      {"own id", plain, {L"self", L"#"}, L"", "child"},
      {"own id after a plus sign", plain, {L"self", L"+#"}, L"", "child"},
      {"own id after blanks", plain, {L"self", L"  #"}, L"", "child"},
      {"own id with leading zeros", plain, {L"self", L"00#"}, L"", "child"},
      {"own id followed by a letter", plain, {L"self", L"#x"}, L"", "parent"},
      {"own id followed by a blank", plain, {L"self", L"# "}, L"", "parent"},
      {"own id, started through a link", link, {L"self", L"#"}, L"", "child"},
      {"own id, started through the short directory name", short_form(link_dir()) + L"\\linked role probe.exe",
       {L"self", L"#"}, L"", "child"},
      // A probe starts a second process that decides; the first one's image
      // path is the name under which the test started it.
      {"started by itself", plain, {L"spawn", plain}, std::nullopt, "child"},
      {"started by itself through a link", link, {L"spawn", plain}, std::nullopt, "child"},
      {"started through a link by itself", plain, {L"spawn", link}, std::nullopt, "child"},
      {"a copy of the same executable elsewhere", plain, {L"spawn", copy}, std::nullopt, "parent"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    process_result result = run_probe(r.program, r.arguments, r.parent_value);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.out, std::string(r.role) + "\r\n");
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.process_id, gone_id) << "the ended probe's id was given again";
  }
  remove_tree(copy_dir);
}

// A child whose decision cannot be made (the parent cannot be opened, its
// image path may have been cut, its final path cannot be had and its path
// differs) ends with a message and exit code 2 instead of taking the parent
// role and starting a further child; a process that is gone, or a path
// that matches as it is, still decides.
TEST(DetectChildRole, AChildThatCannotTellEndsInsteadOfUnpackingAgain) {
  const std::string undecided = "Error, couldn't tell whether a launcher started this run.\r\n";
  struct row {
    const char *seam;
    std::wstring program;   // the first probe, which starts the second
    std::wstring spawned;   // the second probe, which decides
    DWORD exit_code;
    std::string out;
  };
  const row rows[] = {
      {"open-denied", probe_path(), probe_path(), 2, undecided},
      {"cut-path", probe_path(), probe_path(), 2, undecided},
      {"no-final-path", link_path(), probe_path(), 2, undecided},
      {"no-final-path", probe_path(), probe_path(), 0, "child\r\n"},
      {"open-gone", probe_path(), probe_path(), 0, "parent\r\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.seam) + " " + narrow(r.program));
    process_options options;
    options.application = r.program;
    options.command_line = make_command_line(r.program, {L"spawn", r.spawned});
    options.environment = {{PARENT_VARIABLE, std::nullopt}, {L"TAVRIN_PROBE_ROLE_SEAM", widen(r.seam)}};
    process_result result = run_process(options);
    EXPECT_EQ(result.exit_code, r.exit_code);
    EXPECT_EQ(result.out, r.out);
    EXPECT_EQ(result.err, "");
  }
}

}  // namespace
