#include "child/child_launch.h"

#include "child/child_command_line.h"
#include "child/child_handle.h"
#include "child/clean_up.h"
#include "launcher/fatal_error.h"
#include "launcher/run_interruption.h"

BOOL(WINAPI *create_child_process_for_tests)(const wchar_t *, wchar_t *, SECURITY_ATTRIBUTES *,
                                            SECURITY_ATTRIBUTES *, BOOL, DWORD, void *, const wchar_t *,
                                            STARTUPINFOW *, PROCESS_INFORMATION *) = CreateProcessW;

namespace {

static_assert(sizeof(STARTUPINFOW) == 104, "the startup record of a 64-bit process");

// At most this many calls start the child: a second one only after
// ERROR_INTERNAL_ERROR (see create_child).
constexpr int CHILD_START_TRIES = 2;

// Creates the child suspended (no console of its own) and returns it; the
// caller resumes its thread once the console handler can find the child.
// Under Wine a new process now and then cannot map its shared user data
// page and ends before any of its code has run, and CreateProcessW fails
// with ERROR_INTERNAL_ERROR (1359): no child exists and nothing of it ran,
// so one more call is safe.
// Any other error, or 1359 again, is reported.
PROCESS_INFORMATION create_child() {
  const wchar_t *application = get_launch_module_path();
  wchar_t *command_line = build_child_command_line();
  STARTUPINFOW startup{};
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  for (int attempt = 1;; ++attempt) {
    if (create_child_process_for_tests(application, command_line, /*process_attributes=*/nullptr,
                                       /*thread_attributes=*/nullptr, /*inherit_handles=*/TRUE,
                                       NORMAL_PRIORITY_CLASS | CREATE_SUSPENDED, /*environment=*/nullptr,
                                       /*current_directory=*/nullptr, &startup, &child)) {
      return child;
    }
    DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == CHILD_START_TRIES) {
      fail_with_system_error(MESSAGE_LAUNCH_FAILED, error);
    }
  }
}

// Gives the console handler's clean-up a handle of its own to the child,
// through the slot, and returns the one the main thread keeps. The handler
// may take its handle out of the slot, wait on it, terminate the child and
// close it at any time; the main thread never touches that one, so it
// still waits on and reads the exit code from a handle nobody else closes.
HANDLE share_child_handle(HANDLE child) {
  HANDLE own = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), child, GetCurrentProcess(), &own, /*access=*/0,
                       /*inherit=*/FALSE, DUPLICATE_SAME_ACCESS)) {
    // Without a second handle the main thread keeps the only one to itself:
    // the handler then cannot end the child, but nothing is closed twice.
    return child;
  }
  child_process_handle.store(child);
  return own;
}

// Puts the child into a job that ends it when the parent ends, however the
// parent ends (killed from outside too), so that no child outlives its
// parent and its tree. Silent breakaway keeps the processes that the
// application starts out of the job: a browser or a detached helper is not
// ended with it. The job's handle stays open, uninherited, for the life of
// the parent. Where the system refuses (no nested jobs), the run goes on
// without it.
void tie_child_to_parent(HANDLE child) {
  HANDLE job = CreateJobObjectW(/*security=*/nullptr, /*name=*/nullptr);
  if (job == nullptr) return;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
      !AssignProcessToJobObject(job, child)) {
    CloseHandle(job);
  }
}

// A console event whose clean-up ran before the child's handle was in the
// slot found no child to end: the child, still suspended, never runs.
void end_child_missed_by_handler() {
  if (!run_interrupted.load()) return;
  HANDLE missed = take_child_process_handle();
  if (missed != nullptr) {
    TerminateProcess(missed, STATUS_CONTROL_C_EXIT);
    CloseHandle(missed);
  }
  stop_if_interrupted();
}

}  // namespace

DWORD launch_child_and_wait(void (*while_child_starts)()) {
  PROCESS_INFORMATION child = create_child();
  tie_child_to_parent(child.hProcess);
  // The child runs only once the handler can find it through the slot.
  HANDLE own = share_child_handle(child.hProcess);
  end_child_missed_by_handler();
  ResumeThread(child.hThread);
  CloseHandle(child.hThread);
  if (while_child_starts != nullptr) while_child_starts();
  DWORD exit_code = 0;
  WaitForSingleObject(own, INFINITE);
  if (!GetExitCodeProcess(own, &exit_code)) exit_code = 1;
  CloseHandle(own);
  // If the handler has not taken the shared handle, it is closed here;
  // the clean-up then finds the slot empty and only deletes the directory.
  HANDLE shared = take_child_process_handle();
  if (shared != nullptr) CloseHandle(shared);
  clean_up();
  // After a console event the run ends as interrupted, whatever the child
  // returned (a child that ends on Ctrl-C may well return 0).
  stop_if_interrupted();
  return exit_code;
}
