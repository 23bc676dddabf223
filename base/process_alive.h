// Whether a process id names a process that runs.
#pragma once

#include <windows.h>

// True when the process runs, or may: one that exists but cannot be opened
// counts as running. False when no process has the id, or the one that has
// it has ended (its object kept by an open handle).
bool process_is_running(DWORD process_id);
