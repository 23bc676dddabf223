#include "exec/program_launch.h"

#include <stdlib.h>
#include <wchar.h>

#include "exec/exec_errors.h"
#include "launcher/env_vars.h"

namespace {

// Ctrl-C and Ctrl-Break reach the program on their own, as they reach any
// program on the console; this process stays to pass on its exit code. On
// close, logoff and shutdown the system ends a process as soon as its
// handler returns, and with it the program's job: the handler holds on
// until the main thread ends the process or the system's limit runs out,
// so that the program gets its own time to end.
BOOL WINAPI leave_console_event_to_program(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  Sleep(INFINITE);
  return TRUE;
}

// A job that ends its processes when its last handle closes: this
// process holds the only one until it ends, however it ends. Processes in
// it may break away (their own choice). Null when the system refuses.
HANDLE create_program_job() {
  HANDLE job = CreateJobObjectW(/*attributes=*/nullptr, /*name=*/nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The launcher's parent process (TAVRIN_ONEFILE_PARENT), to wait on; null
// when it is not named, cannot be opened, or is this very process (the
// cached mode runs the main module in the launcher's only process).
HANDLE open_launcher_parent() {
  wchar_t *value = read_env_var(ENV_PARENT);
  if (value == nullptr) return nullptr;
  wchar_t *end = nullptr;
  unsigned long id = wcstoul(value, &end, 10);
  bool valid = end != value && *end == L'\0' && id != 0 && id != GetCurrentProcessId();
  free(value);
  return valid ? OpenProcess(SYNCHRONIZE, /*inherit=*/FALSE, static_cast<DWORD>(id)) : nullptr;
}

HANDLE start_program_suspended(const wchar_t *program_path, wchar_t *command_line, const wchar_t *name,
                               HANDLE *thread) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION program{};
  // Suspended until it is in its job, so that nothing it starts escapes.
  if (!CreateProcessW(program_path, command_line, /*process_attributes=*/nullptr,
                      /*thread_attributes=*/nullptr, /*inherit_handles=*/TRUE, CREATE_SUSPENDED,
                      /*environment=*/nullptr, /*current_directory=*/nullptr, &startup, &program)) {
    fail_naming_path_with_system_error(MESSAGE_PROGRAM_NOT_STARTED, name, GetLastError());
  }
  *thread = program.hThread;
  return program.hProcess;
}

}  // namespace

DWORD run_program(const wchar_t *program_path, wchar_t *command_line, const wchar_t *name) {
  // A handler routine, unlike ignoring Ctrl-C, is not passed on to the
  // program. Without it the system's default would end this process, and
  // the program with its job, on the first Ctrl-C.
  SetConsoleCtrlHandler(leave_console_event_to_program, /*add=*/TRUE);
  HANDLE thread = nullptr;
  HANDLE program = start_program_suspended(program_path, command_line, name, &thread);
  // Without a job the run goes on: the program then outlives this process
  // if it is killed, as any program it started would.
  HANDLE job = create_program_job();
  if (job != nullptr && !AssignProcessToJobObject(job, program)) {
    CloseHandle(job);
    job = nullptr;
  }
  ResumeThread(thread);
  CloseHandle(thread);

  // The parent ends before its child only when it is killed; the program
  // goes with it, as it would with this process.
  HANDLE waits[2] = {program, open_launcher_parent()};
  DWORD woken = WaitForMultipleObjects(waits[1] != nullptr ? 2 : 1, waits, /*wait_all=*/FALSE, INFINITE);
  if (woken == WAIT_OBJECT_0 + 1 && WaitForSingleObject(program, 0) != WAIT_OBJECT_0) {
    if (job == nullptr || !TerminateJobObject(job, /*exit_code=*/1)) TerminateProcess(program, 1);
    WaitForSingleObject(program, INFINITE);
  }
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(program, &exit_code)) exit_code = 1;
  // The job's handle stays open: closing it would end what the program
  // left running, which ends with this process anyway.
  return exit_code;
}
