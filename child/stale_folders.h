// The removal of target directories that earlier runs left behind: a
// parent that was killed (Task Manager, a CI cancel) never ran its
// clean-up, and nothing else would ever remove its tree.
#pragma once

#include <windows.h>

// How long one parent spends on it at most; the rest waits for a later run.
constexpr DWORD STALE_SWEEP_BUDGET_MS = 1000;

// Looks at the entries directly in the folder that holds the target
// directory (the temporary folder) and removes each one that
//  - is named exactly like a target directory, "onefile_" PID "_" six
//    digits "_" eleven token characters, or is such a folder that an
//    earlier sweep renamed (the same name followed by ".stale"),
//  - is a folder or a link (a link is removed as a link, never entered),
//  - names in PID a process that no longer runs,
//  - and, for a folder, can be renamed to its ".stale" name: on Windows a
//    folder with a file open below it cannot be, so a tree still in use is
//    never half-deleted.
// Anything else (a live PID, another name, a file, a folder this user may
// not rename or delete) is left alone. Stops at deadline_tick (a
// GetTickCount64() value), also inside a tree. Reports nothing. Returns
// the number of folders removed whole.
int remove_stale_target_directories(ULONGLONG deadline_tick);

// True when name has the form of a target directory's name, or of one
// renamed by a sweep; *process_id then holds its PID.
bool parse_target_directory_name(const wchar_t *name, DWORD *process_id);
