// The program that exec launchers run in the tests: a console program that
// imports exec_probe_text.dll from its own folder. It writes, unbuffered
// and without line-end translation, its arguments (UTF-8 between brackets),
// the DLL's text, its current directory and the launcher's variables; then
// does what its arguments ask, wherever they stand:
//   --read-data     print ..\data\note.txt, relative to its own folder
//   --open-first    print "first " and the file named by its first argument
//   --echo-input    copy standard input to standard output
//   --ctrl-c        on Ctrl-C print "probe got ctrl-c", take a second to
//                   tidy up, print "probe tidied up" and end with 42
//   --ignore-ctrl-c keep running through Ctrl-C
//   --sleep MS      print "pid <own id> parent <parent id>", then sleep
//   --exit N        end with N (strtoul, base 0), else 0
//   --crash         write through a null pointer
#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <tlhelp32.h>

#include <string>

extern "C" __declspec(dllimport) const char *exec_probe_text();

namespace {

void write_out(const std::string &text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string utf8(const wchar_t *text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

std::wstring own_folder() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

DWORD parent_id() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD parent = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  }
  CloseHandle(snapshot);
  return parent;
}

void report(int argc, wchar_t **argv) {
  std::string text = "probe\nargc " + std::to_string(argc) + "\n";
  for (int i = 0; i < argc; ++i) text += "argv[" + std::to_string(i) + "] [" + utf8(argv[i]) + "]\n";
  text += std::string("text ") + exec_probe_text() + "\n";
  wchar_t directory[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, directory);
  text += "cwd " + utf8(directory) + "\n";
  for (const wchar_t *name : {L"TAVRIN_ONEFILE_PARENT", L"TAVRIN_ONEFILE_DIRECTORY", L"TAVRIN_ORIGINAL_ARGV0",
                              L"TAVRIN_TEST_MARK"}) {
    wchar_t value[1024];
    DWORD length = GetEnvironmentVariableW(name, value, 1024);
    text += "env " + utf8(name) + " " + (length == 0 || length >= 1024 ? "(unset)" : utf8(value)) + "\n";
  }
  write_out(text);
}

void print_data_file() {
  std::wstring path = own_folder() + L"\\..\\data\\note.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char buffer[4096];
  DWORD size = 0;
  if (file == INVALID_HANDLE_VALUE || !ReadFile(file, buffer, sizeof buffer, &size, nullptr)) {
    write_out("data (unreadable)\n");
    return;
  }
  CloseHandle(file);
  write_out("data " + std::string(buffer, size));
}

void print_first_file(const wchar_t *path) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  char buffer[4096];
  DWORD size = 0;
  if (file == INVALID_HANDLE_VALUE || !ReadFile(file, buffer, sizeof buffer, &size, nullptr)) {
    write_out("first (unreadable, error " + std::to_string(GetLastError()) + ")\n");
    return;
  }
  CloseHandle(file);
  write_out("first " + std::string(buffer, size));
}

void echo_input() {
  char buffer[4096];
  DWORD size = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &size, nullptr) && size > 0) {
    write_out(std::string(buffer, size));
  }
}

BOOL WINAPI end_on_ctrl_c(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  write_out("probe got ctrl-c\n");
  // A program that saves its work before it ends: the launcher must give
  // it that time.
  Sleep(1000);
  write_out("probe tidied up\n");
  ExitProcess(42);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  report(argc, argv);
  unsigned long exit_code = 0;
  unsigned long sleep_ms = 0;
  for (int i = 1; i < argc; ++i) {
    bool has_value = i + 1 < argc;
    if (wcscmp(argv[i], L"--read-data") == 0) print_data_file();
    if (wcscmp(argv[i], L"--open-first") == 0) print_first_file(argv[1]);
    if (wcscmp(argv[i], L"--echo-input") == 0) echo_input();
    if (wcscmp(argv[i], L"--ctrl-c") == 0) SetConsoleCtrlHandler(end_on_ctrl_c, TRUE);
    if (wcscmp(argv[i], L"--ignore-ctrl-c") == 0) SetConsoleCtrlHandler(nullptr, TRUE);
    if (has_value && wcscmp(argv[i], L"--sleep") == 0) sleep_ms = wcstoul(argv[i + 1], nullptr, 0);
    if (has_value && wcscmp(argv[i], L"--exit") == 0) exit_code = wcstoul(argv[i + 1], nullptr, 0);
    if (wcscmp(argv[i], L"--crash") == 0) {
      // Through a volatile pointer, so that the compiler cannot turn the
      // write into a trap of another kind.
      volatile int *volatile nowhere = nullptr;
      *nowhere = 1;
    }
  }
  if (sleep_ms != 0) {
    write_out("pid " + std::to_string(GetCurrentProcessId()) + " parent " + std::to_string(parent_id()) + "\n");
    Sleep(static_cast<DWORD>(sleep_ms));
  }
  ExitProcess(static_cast<UINT>(exit_code));
}
