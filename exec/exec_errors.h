// The exec main module's failures: one line naming a file, then exit code 2,
// through the launcher's own fatal error functions.
#pragma once

#include <windows.h>

// Message formats; %s is the file as the user knows it.
constexpr const char MESSAGE_RECORD_UNREADABLE[] = "Error, couldn't read program record '%s'.";
constexpr const char MESSAGE_RECORD_MALFORMED[] =
    "Error, program record '%s' is malformed or names no program inside the unpacked folder.";
constexpr const char MESSAGE_PROGRAM_NOT_STARTED[] = "Error, couldn't start program '%s'.";

// The message with path in place of %s on standard output, exit code 2.
[[noreturn]] void fail_naming_path(const char *format, const wchar_t *path);

// The same message, then the code and the system's text for it, on
// standard error; exit code 2. Callers take the code from GetLastError
// directly after the call that failed.
[[noreturn]] void fail_naming_path_with_system_error(const char *format, const wchar_t *path, DWORD code);
