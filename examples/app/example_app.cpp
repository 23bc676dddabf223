// The example application's main module. The launcher loads it in the
// child process and calls run_code. It reports what it was given (its
// arguments, the main module path, the launcher's six environment
// variables), a text from the DLL it imports, and every file that was
// unpacked beside it; then it returns the exit code that --exit N asks for
// (0 without it). --sleep MS keeps it running that long after the report,
// so that a user (or a test) can interrupt the launch; with
// --ignore-ctrl-c it keeps running through Ctrl-C, and the launcher ends it
// 5 seconds after the event.
//
//   example.exe [--exit N] [--sleep MS] [--ignore-ctrl-c] [anything else]
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>

#include <string>

#include "examples/app/example_report.h"
#include "examples/app/greeting_library.h"

namespace {

const char *const LAUNCHER_VARIABLES[] = {
    "TAVRIN_ONEFILE_PARENT", "TAVRIN_ONEFILE_START",     "TAVRIN_ONEFILE_TIME_US",
    "TAVRIN_ONEFILE_RANDOM", "TAVRIN_ONEFILE_DIRECTORY", "TAVRIN_ORIGINAL_ARGV0"};

void append_variables(std::string &report) {
  for (const char *name : LAUNCHER_VARIABLES) {
    std::wstring wide_name(name, name + strlen(name));
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value, 32768);
    report += std::string("env ") + name + " ";
    report += length == 0 || length >= 32768 ? std::string("(unset)") : quote_wide(value);
    report += "\n";
  }
}

// The folder of the main module: its files were unpacked there.
std::wstring folder_of(const wchar_t *path) {
  std::wstring folder = path;
  size_t backslash = folder.find_last_of(L'\\');
  return backslash == std::wstring::npos ? L"." : folder.substr(0, backslash);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_module_path) {
  std::string report = "example app\nargc " + std::to_string(argc) + "\n";
  unsigned long exit_code = 0;
  unsigned long sleep_ms = 0;
  for (int i = 0; i < argc; ++i) {
    report += "argv[" + std::to_string(i) + "] " + quote_wide(argv[i]) + "\n";
    if (i + 1 < argc && wcscmp(argv[i], L"--exit") == 0) exit_code = wcstoul(argv[i + 1], nullptr, 0);
    if (i + 1 < argc && wcscmp(argv[i], L"--sleep") == 0) sleep_ms = wcstoul(argv[i + 1], nullptr, 0);
    if (wcscmp(argv[i], L"--ignore-ctrl-c") == 0) SetConsoleCtrlHandler(/*handler=*/nullptr, /*add=*/TRUE);
  }
  report += "argv[" + std::to_string(argc) + "] " + (argv[argc] == nullptr ? "null" : "not null") + "\n";
  report += "main module " + quote_wide(main_module_path) + "\n";
  append_variables(report);
  report += std::string("greeting ") + example_greeting() + "\n";
  append_file_report(report, folder_of(main_module_path));
  report += "exit " + std::to_string(exit_code) + "\n";
  write_standard_output(report);
  if (sleep_ms != 0) Sleep(static_cast<DWORD>(sleep_ms));
  return static_cast<int>(exit_code);
}
