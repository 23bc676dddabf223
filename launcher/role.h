// The role decision: parent (started by a user) or child (started by a
// parent run of this same executable file).
#pragma once

#include <windows.h>

// True for the child role: TAVRIN_ONEFILE_PARENT holds, in plain decimal
// (leading blanks and a sign let through), the id of a live process whose
// executable, after resolve_final_path and shorten_directory_part, is this
// launcher's own resolved path, compared code unit by code unit.
//
// False (the parent role) when the variable is absent, empty or not such a
// number, names no process or one that has ended, or names a process whose
// executable is seen to be another file.
//
// A process that cannot tell never takes the parent role, since a child
// that did would unpack a second copy and start a further child that fails
// the same way, without end. When the named process exists but cannot be
// opened, its image path cannot be read whole, or its final path cannot be
// had and its path as reported differs from the launcher's own, the
// process ends with "Error, couldn't tell whether a launcher started this
// run." and exit code 2.
//
// Fills the cache of the resolved own path when it gets that far; changes
// nothing else.
bool detect_child_role();

// Test seams, null in the launcher: stand-ins for OpenProcess and for
// K32GetModuleFileNameExW(process, no module, buffer, size).
extern HANDLE (*open_process_for_tests)(DWORD access, BOOL inherit, DWORD process_id);
extern DWORD (*process_image_path_for_tests)(HANDLE process, wchar_t *buffer, DWORD size);
