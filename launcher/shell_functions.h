// The three shell functions the launcher uses, loaded from the system
// directory at their first use. Importing shell32 would cost every process
// start tens of milliseconds; the child role needs none of them, and a
// parent needs them only once it unpacks, launches and cleans up.
#pragma once

#include <windows.h>
#include <shellapi.h>

// SHGetFolderPathW(no window, folder, no token, SHGFP_TYPE_CURRENT, path);
// path holds MAX_PATH wide characters. E_FAIL when shell32 is not available.
HRESULT shell_get_folder_path(int folder, wchar_t *path);

// CommandLineToArgvW; a null vector when shell32 is not available.
wchar_t **shell_command_line_to_argv(const wchar_t *command_line, int *count);

// SHFileOperationW; a non-zero result when shell32 is not available.
int shell_file_operation(SHFILEOPSTRUCTW *operation);
