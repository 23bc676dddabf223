// The role decision: parent (started by a user) or child (started by a
// parent run of this same executable file).
#pragma once

// True for the child role: TAVRIN_ONEFILE_PARENT holds, in plain decimal
// (leading blanks and a sign let through), the id of a process that can be
// opened for query and read access and whose executable, after
// resolve_final_path and shorten_directory_part, is this launcher's own
// resolved path, compared code unit by code unit. Any step that fails gives
// the parent role. Fills the cache of the resolved own path when it gets
// that far; changes nothing else.
bool detect_child_role();
