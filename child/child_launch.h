// The parent's last step: start the child, wait for it, clean up, and hand
// back the child's exit code.
#pragma once

#include <windows.h>

// Starts a second run of the launcher's own executable (the module path as
// application name, the rebuilt command line, inherited handles and
// environment, the parent's standard handles and current directory), waits
// for it without a time limit, reads its exit code (1 when that cannot be
// read), runs clean_up() and returns the code unchanged. The child is
// created suspended and resumed only once its handle is in the slot, so a
// console handler always finds a child it can end, and put into a job that
// ends it if the parent is killed. Once the child runs, while_child_starts
// (when not null) is called before the wait: work that must not delay the
// application's start. After a console event
// the process ends with STATUS_CONTROL_C_EXIT instead of returning. A
// launch that fails ends the process with "Error, couldn't launch child",
// the system error and exit code 2, without a clean-up; a start that fails
// with ERROR_INTERNAL_ERROR (under Wine, a new process that died before any
// of its code ran) is tried once more first. Main thread only, once.
DWORD launch_child_and_wait(void (*while_child_starts)());

// Test seam: the call that creates the child; CreateProcessW otherwise.
// Tests replace it to make a start fail with a chosen error.
extern BOOL(WINAPI *create_child_process_for_tests)(const wchar_t *application, wchar_t *command_line,
                                                    SECURITY_ATTRIBUTES *process_attributes,
                                                    SECURITY_ATTRIBUTES *thread_attributes, BOOL inherit_handles,
                                                    DWORD flags, void *environment, const wchar_t *current_directory,
                                                    STARTUPINFOW *startup, PROCESS_INFORMATION *child);
