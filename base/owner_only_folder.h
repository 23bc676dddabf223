// The one creator of the launcher's own folders: made exclusively, with a
// protected security descriptor that lets in the user the process runs as
// and nobody else, so that nothing inherits the permissions of a shared
// folder above (another user could otherwise plant or replace a file before
// the application loads it).
#pragma once

#include <windows.h>

// Creates the folder at path. Its DACL is protected (no entry is inherited
// from above) and holds one entry: full access for the process token's
// user, inherited by every file and folder created below. False when the
// folder could not be made, with GetLastError() telling why; a folder that
// already exists is never taken over (ERROR_ALREADY_EXISTS). Main thread
// only (the descriptor is built once and kept).
bool create_owner_only_directory(const wchar_t *path);

// The SID of the user the process token runs as, read once and kept for
// the life of the process; nullptr when the token cannot be read. Main
// thread only.
PSID read_process_user();
