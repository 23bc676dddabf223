// The parent's clean-up: make sure the child no longer runs, then delete
// the target directory with everything unpacked into it. Runs on the main
// thread after the child has ended and, for console events, on the thread
// that the system starts for the console control handler; both may run at
// once.
#pragma once

#include <windows.h>
#include <shellapi.h>

// Ends the child and deletes the target directory. The child's handle, if
// the slot still holds one, is taken out of the slot; the child gets 5
// seconds to end by itself before it is terminated with exit code 0; the
// handle is closed. With target_directory_begun set, the directory is then
// deleted: at most 21 delete requests, 100 ms apart, until it is gone.
// Reports nothing; a directory that stays (a file held open elsewhere)
// stays without a message. Safe with no child and before unpacking began;
// a second call repeats the delete attempts.
void clean_up();

// The console control handler of the parent role. Runs clean_up() for
// Ctrl-C, Ctrl-Break, close, logoff and shutdown; ignores every other
// code. Always returns FALSE, so that the next handler in the chain (the
// system's default: the end of the process) still runs.
BOOL WINAPI console_event_handler(DWORD event);

// Test seam: the call that carries out one delete request. Tests replace
// it to count or inspect the requests; it is shell_file_operation
// otherwise.
extern int (*shell_file_operation_for_tests)(SHFILEOPSTRUCTW *operation);
