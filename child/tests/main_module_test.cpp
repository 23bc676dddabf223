// The hand-off to the main module, seen from a probe that runs
// run_main_module with a main module and target directory of the test's
// choice and its own arguments.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

std::wstring example_dir() { return test_program_dir() + L"\\..\\examples\\app"; }
std::wstring modules_dir() { return fixture_path(L"modules"); }

process_result run_probe(const std::wstring &module, const std::wstring &target,
                         const std::wstring &arguments, const std::wstring &current_directory = L"") {
  process_options options;
  options.application = test_program_dir() + L"\\main_module_probe.exe";
  options.command_line = L"probe" + arguments;
  options.environment = {{L"TAVRIN_PROBE_MODULE", module},
                         {L"TAVRIN_PROBE_TARGET", target.empty() ? std::nullopt : std::optional(target)}};
  options.current_directory = current_directory;
  return run_process(options);
}

bool has_line(const std::string &out, const std::string &line) {
  return out.find("\n" + line + "\n") != std::string::npos;
}

TEST(MainModule, RunCodeGetsTheArgumentsAndThePathAndItsResultIsTheExitCode) {
  struct row {
    const wchar_t *exit;
    DWORD expected;
  };
  const row rows[] = {{L"0", 0}, {L"3", 3}, {L"-1", 0xFFFFFFFF}};
  std::wstring module = example_dir() + L"\\example_app.dll";
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.exit));
    process_result result = run_probe(module, L"", L" \"a b\" --exit " + std::wstring(r.exit));
    EXPECT_EQ(result.exit_code, r.expected);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(has_line(result.out, "argc 4")) << result.out;
    EXPECT_TRUE(has_line(result.out, "argv[0] \"probe\"")) << result.out;
    EXPECT_TRUE(has_line(result.out, "argv[1] \"a b\"")) << result.out;
    EXPECT_TRUE(has_line(result.out, "argv[4] null")) << result.out;
    // The third argument is the main module path buffer itself.
    std::string quoted = std::regex_replace(narrow(module), std::regex(R"(\\)"), R"(\\)");
    EXPECT_TRUE(has_line(result.out, "main module \"" + quoted + "\"")) << result.out;
    // example_greeting.dll lies beside the main module.
    EXPECT_TRUE(has_line(result.out, "greeting Hello from example_greeting.dll")) << result.out;
  }
}

TEST(MainModule, AModuleWithoutRunCodeEndsWithTheEntryPointMessage) {
  process_result result = run_probe(modules_dir() + L"\\no_entry\\no_entry_module.dll", L"", L"");
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "Error, DLL entry point not found.\r\n");
  EXPECT_EQ(result.err, "");
}

// A dependency is found beside the main module or in the target directory,
// never in the current directory alone; a missing module fails alike.
TEST(MainModule, DependenciesAreFoundOnlyWhereTheLaunchPutsThem) {
  std::wstring module = modules_dir() + L"\\cwd_dependent\\cwd_dependent_module.dll";
  std::wstring only_here = modules_dir() + L"\\cwd_only";
  struct row {
    const char *name;
    std::wstring module;
    std::wstring target;
    std::wstring current_directory;
    bool loads;
  };
  const row rows[] = {
      {"dependency in the target directory", module, only_here, L"", true},
      {"dependency in the current directory only", module, L"", only_here, false},
      {"no such module", modules_dir() + L"\\cwd_only\\missing.dll", L"", L"", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    process_result result = run_probe(r.module, r.target, L"", r.current_directory);
    if (r.loads) {
      EXPECT_EQ(result.exit_code, 42u);
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.exit_code, 2u);
      EXPECT_TRUE(std::regex_match(result.err, std::regex(R"(Error, load DLL\. \(\[Error \d+\] [^\r\n]*\)\r\n)")))
          << result.err;
    }
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
