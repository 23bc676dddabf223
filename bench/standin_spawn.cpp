// Stand-in for the self-spawn limit: starts its own executable once as a
// child, the way the launcher starts its child (same application name, the
// standard handles passed on, handles inherited, normal priority), waits,
// and ends with the child's exit code. The child, recognised by
// TAVRIN_BENCH_SPAWNED, ends at once with 0.
#include <windows.h>
#include <wchar.h>

namespace {

constexpr DWORD MODULE_PATH_CHARS = 4096;

int spawn_self_and_wait() {
  wchar_t module_path[MODULE_PATH_CHARS];
  DWORD length = GetModuleFileNameW(/*module=*/nullptr, module_path, MODULE_PATH_CHARS);
  if (length == 0 || length >= MODULE_PATH_CHARS) return 1;
  wchar_t command_line[MODULE_PATH_CHARS + 2];
  // swprintf, not wsprintfW: user32 would add its load to every start.
  swprintf(command_line, MODULE_PATH_CHARS + 2, L"\"%ls\"", module_path);
  SetEnvironmentVariableW(L"TAVRIN_BENCH_SPAWNED", L"1");
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION child;
  if (!CreateProcessW(module_path, command_line, /*process_security=*/nullptr, /*thread_security=*/nullptr,
                      /*inherit_handles=*/TRUE, NORMAL_PRIORITY_CLASS, /*environment=*/nullptr,
                      /*current_directory=*/nullptr, &startup, &child)) {
    return 1;
  }
  CloseHandle(child.hThread);
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD exit_code = 1;
  GetExitCodeProcess(child.hProcess, &exit_code);
  CloseHandle(child.hProcess);
  return static_cast<int>(exit_code);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (GetEnvironmentVariableW(L"TAVRIN_BENCH_SPAWNED", nullptr, 0) != 0) return 0;
  return spawn_self_and_wait();
}
