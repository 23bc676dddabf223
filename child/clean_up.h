// The parent's clean-up: make sure the child no longer runs, then delete
// the target directory with everything unpacked into it. Runs on the main
// thread after the child has ended and, for console events, on the thread
// that the system starts for the console control handler; the two never
// run it at once (see launcher/run_interruption.h).
#pragma once

#include <windows.h>

#include "launcher/target_directory_removal.h"

// Ends the child and deletes the target directory. The child's handle, if
// the slot still holds one, is taken out of the slot; the child gets 5
// seconds to end by itself before it is terminated with
// STATUS_CONTROL_C_EXIT, so that an interrupted child never reads as a
// success; the handle is closed. With target_directory_begun set, the
// directory is then deleted (delete_directory_tree: links removed, never
// followed): a first attempt and up to 20 more, 100 ms apart, while the
// directory still exists. Reports nothing; a directory that stays (a file
// held open elsewhere) stays without a message. Safe with no child and
// before unpacking began; a second call repeats the delete attempts.
// Takes the clean-up lock; the caller must not hold it.
void clean_up();

// The console control handler of the parent role. For Ctrl-C, Ctrl-Break,
// close, logoff and shutdown it marks the run interrupted, runs the
// clean-up and ends the process with STATUS_CONTROL_C_EXIT, as the system's
// own handling of the event would; every other code is left to the next
// handler. Returns FALSE (reached for the five only when tests keep the
// process alive).
BOOL WINAPI console_event_handler(DWORD event);
