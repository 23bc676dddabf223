// A main module for end-to-end tests: its run_code prints what it was
// handed (arguments, main module path, the launcher's variables) as UTF-8
// lines on standard output and returns the exit code given after --exit.
// With --run-again it starts the launcher once more from inside the child.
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

// Starts argv[0] (the launcher) again from inside the child, with the same
// standard handles and environment, after removing one unpacked file: a
// further run must take the child role and unpack nothing, so the file
// stays missing. Reports the run's exit code and whether the file is back.
void run_launcher_again(const wchar_t *launcher, const wchar_t *main_module_path) {
  std::wstring notes = main_module_path;
  notes = notes.substr(0, notes.find_last_of(L'\\')) + L"\\data\\notes.txt";
  DeleteFileW(notes.c_str());
  std::wstring command_line = L"\"" + std::wstring(launcher) + L"\" --exit 5";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(launcher, command_line.data(), nullptr, nullptr, /*inherit_handles=*/TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    write_line(L"again=not started");
    return;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  write_line(L"again_exit=" + std::to_wstring(exit_code));
  write_line(std::wstring(L"again_notes=") +
             (GetFileAttributesW(notes.c_str()) == INVALID_FILE_ATTRIBUTES ? L"missing" : L"present"));
}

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
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--exit") == 0 && i + 1 < argc) exit_code = wcstoul(argv[i + 1], nullptr, 0);
    if (wcscmp(argv[i], L"--run-again") == 0) run_launcher_again(argv[0], main_module_path);
  }
  return static_cast<int>(exit_code);
}
