// Prints the role that detect_child_role decides in this process: "child"
// or "parent".
//   role_probe                 decides from the inherited environment
//   role_probe self TEMPLATE   first sets TAVRIN_ONEFILE_PARENT to TEMPLATE
//                              with its '#' replaced by this process's id
//   role_probe spawn PROGRAM   sets TAVRIN_ONEFILE_PARENT to this process's
//                              id, runs PROGRAM (no arguments, the same
//                              standard handles), waits and returns its
//                              exit code; prints nothing itself
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include <string>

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
  puts(detect_child_role() ? "child" : "parent");
  return 0;
}
