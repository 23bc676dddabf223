/*
 * Opens the process by its id and reads the exit code, where STILL_ACTIVE means that it has not
 * ended.
 */
#include "base/process_alive.h"

bool process_is_running(DWORD process_id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, /*inherit_handle=*/FALSE, process_id);
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  DWORD exit_code = 0;
  bool running = !GetExitCodeProcess(process, &exit_code) || exit_code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}
