// The shell functions the launcher uses, loaded from the system directory
// at their first use, and the user's profile folder without them. Importing
// shell32 would cost every process start tens of milliseconds and several
// MiB; the child role needs none of them, and a parent needs them only to
// build the child's command line.
#pragma once

#include <windows.h>

// The current path of a shell folder (a CSIDL value) into path, which holds
// MAX_PATH wide characters; S_OK on success. CSIDL_PROFILE is the profile
// folder of the user the process runs as, asked of the user profile service
// (userenv), so that unpacking, which needs only that folder, never loads
// shell32. CSIDL_LOCAL_APPDATA is the LOCALAPPDATA variable when it holds an
// absolute path (the system sets it at logon to that folder), so that a
// cached-mode launcher's roles need no shell32 either. Every other folder,
// and CSIDL_LOCAL_APPDATA without such a variable, is SHGetFolderPathW(no
// window, folder, no token, SHGFP_TYPE_CURRENT). E_FAIL when the library or the token is not
// available, or the profile folder does not fit.
HRESULT shell_get_folder_path(int folder, wchar_t *path);

// CommandLineToArgvW; a null vector when shell32 is not available.
wchar_t **shell_command_line_to_argv(const wchar_t *command_line, int *count);
