// Prints the role that detect_child_role decides in this process: "child"
// or "parent".
//   role_probe                 decides from the inherited environment
//   role_probe self TEMPLATE   first sets TAVRIN_ONEFILE_PARENT to TEMPLATE
//                              with its '#' replaced by this process's id
//   role_probe spawn PROGRAM   sets TAVRIN_ONEFILE_PARENT to this process's
//                              id, runs PROGRAM (no arguments, the same
//                              standard handles), waits and returns its
//                              exit code; prints nothing itself
// TAVRIN_PROBE_ROLE_SEAM makes the decision meet what a real system gives
// only on demand:
//   open-denied     the named process cannot be opened (access denied)
//   open-gone       the named process does not exist
//   cut-path        its image path fills the buffer and may be cut
//   no-final-path   no final path can be had for its executable (the
//                   probe's own path is resolved before)
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include <string>

#include "launcher/own_path.h"
#include "launcher/role.h"

namespace {

constexpr wchar_t PARENT_VARIABLE[] = L"TAVRIN_ONEFILE_PARENT";

void set_parent_variable(const wchar_t *value_template) {
  std::wstring value;
  for (const wchar_t *c = value_template; *c != L'\0'; ++c) {
    if (*c == L'#') {
      value += std::to_wstring(GetCurrentProcessId());
    } else {
      value += *c;
    }
  }
  SetEnvironmentVariableW(PARENT_VARIABLE, value.c_str());
}

HANDLE open_fails(DWORD, BOOL, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

HANDLE open_finds_nothing(DWORD, BOOL, DWORD) {
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

DWORD cut_image_path(HANDLE, wchar_t *buffer, DWORD size) {
  for (DWORD i = 0; i + 1 < size; ++i) buffer[i] = L'x';
  buffer[size - 1] = L'\0';
  return size - 1;
}

DWORD no_final_path(HANDLE, wchar_t *, DWORD) {
  SetLastError(ERROR_ACCESS_DENIED);
  return 0;
}

void set_role_seam() {
  wchar_t seam[64];
  DWORD length = GetEnvironmentVariableW(L"TAVRIN_PROBE_ROLE_SEAM", seam, 64);
  if (length == 0 || length >= 64) return;
  if (wcscmp(seam, L"open-denied") == 0) open_process_for_tests = open_fails;
  if (wcscmp(seam, L"open-gone") == 0) open_process_for_tests = open_finds_nothing;
  if (wcscmp(seam, L"cut-path") == 0) process_image_path_for_tests = cut_image_path;
  if (wcscmp(seam, L"no-final-path") == 0) {
    get_own_executable_path(/*resolve=*/true);
    own_path_final_path_name_for_tests = no_final_path;
  }
}

int spawn(const wchar_t *program) {
  SetEnvironmentVariableW(PARENT_VARIABLE, std::to_wstring(GetCurrentProcessId()).c_str());
  std::wstring command_line = std::wstring(L"\"") + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program, &command_line[0], nullptr, nullptr, /*inherit_handles=*/TRUE, /*flags=*/0,
                      /*environment=*/nullptr, /*current_directory=*/nullptr, &startup, &info)) {
    return 90;
  }
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD exit_code = 91;
  GetExitCodeProcess(info.hProcess, &exit_code);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return static_cast<int>(exit_code);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 3 && wcscmp(argv[1], L"spawn") == 0) return spawn(argv[2]);
  if (argc == 3 && wcscmp(argv[1], L"self") == 0) {
    set_parent_variable(argv[2]);
  } else if (argc != 1) {
    return 100;
  }
  set_role_seam();
  puts(detect_child_role() ? "child" : "parent");
  return 0;
}
