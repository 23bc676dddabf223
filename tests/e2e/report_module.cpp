// A main module for end-to-end tests: its run_code prints what it was
// handed (arguments, main module path, the launcher's variables) as UTF-8
// lines on standard output and returns the exit code given after --exit.
#include <windows.h>

#include <stdlib.h>

#include <string>

namespace {

void write_line(const std::wstring &line) {
  std::wstring text = line + L"\n";
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

const wchar_t *const VARIABLES[] = {
    L"TAVRIN_ONEFILE_PARENT",    L"TAVRIN_ONEFILE_START",     L"TAVRIN_ONEFILE_TIME_US",
    L"TAVRIN_ONEFILE_RANDOM",    L"TAVRIN_ONEFILE_DIRECTORY", L"TAVRIN_ORIGINAL_ARGV0",
};

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_module_path) {
  write_line(L"argc=" + std::to_wstring(argc));
  for (int i = 0; i < argc; ++i) write_line(L"argv[" + std::to_wstring(i) + L"]=" + argv[i]);
  write_line(std::wstring(L"module=") + main_module_path);
  for (const wchar_t *name : VARIABLES) {
    wchar_t value[32768];
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    write_line(std::wstring(name) + (length == 0 ? L" absent" : L"=" + std::wstring(value, length)));
  }
  unsigned long exit_code = 0;
  for (int i = 1; i + 1 < argc; ++i) {
    if (wcscmp(argv[i], L"--exit") == 0) exit_code = wcstoul(argv[i + 1], nullptr, 0);
  }
  return static_cast<int>(exit_code);
}
