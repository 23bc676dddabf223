// Fatal error reporting: one fixed line, then the end of the process.
//
// Plain messages go to standard output (puts adds the line feed); messages
// with the system's text go to standard error as "%s ([Error %ld] %s)\n".
// Both streams are the C runtime's text-mode streams, so every line feed
// reaches the handle as CR LF. Reported failures end with exit code 2
// through exit(); broken internal bounds end through abort_launcher().
#pragma once

#include <windows.h>

// abort_launcher(), the end on a broken internal bound.
#include "base/launcher_abort.h"

constexpr int FATAL_EXIT_CODE = 2;

// The launcher's message texts, quoted exactly.
constexpr const char MESSAGE_NO_HEADER[] = "Error, couldn't find attached data header.";
constexpr const char MESSAGE_NO_MEMORY[] = "Error, couldn't allocate memory.";
constexpr const char MESSAGE_DECODE_FAILED[] = "Error, couldn't decode attached data.";
constexpr const char MESSAGE_UNPACK_FAILED[] = "Error, couldn't unpack file to target path.";
constexpr const char MESSAGE_SIGNAL_HANDLER[] = "Error, failed to register signal handler.";
constexpr const char MESSAGE_LAUNCH_FAILED[] = "Error, couldn't launch child";
constexpr const char MESSAGE_LOAD_DLL[] = "Error, load DLL.";
constexpr const char MESSAGE_NO_ENTRY_POINT[] = "Error, DLL entry point not found.";
// The role decision could not tell whether a launcher started this run:
// a process that cannot tell must not unpack a further copy.
constexpr const char MESSAGE_ROLE_UNDECIDED[] = "Error, couldn't tell whether a launcher started this run.";
// The system's cryptographic generator gave no bytes for the token.
constexpr const char MESSAGE_NO_RANDOM[] = "Error, couldn't get random bytes from the system.";
// The child found no file record, so there is no main module to run.
constexpr const char MESSAGE_NO_MAIN_MODULE[] = "Error, attached data holds no main module.";
// The launcher's .tvinfo section is missing or damaged.
constexpr const char MESSAGE_BAD_BUILD_INFO[] = "Error, couldn't read the launcher's build information.";

// Writes one line on standard error: the message, the code as a signed
// decimal and the system's English text for it without its trailing line
// breaks (an empty text when the system has none). Returns.
void report_system_error(const char *message, DWORD code);

// The message and a line feed on standard output, then exit code 2.
[[noreturn]] void fail_with_message(const char *message);

// report_system_error(message, code), then exit code 2. Callers take the
// code from GetLastError directly after the call that failed.
[[noreturn]] void fail_with_system_error(const char *message, DWORD code);

// "Error, failed to open '<path>' for writing." on standard error, exit 2.
[[noreturn]] void fail_open_for_writing(const wchar_t *path);

// "Error, couldn't create target directory '<path>'" with the code and the
// system's text as report_system_error prints them, then exit code 2. The
// launcher never unpacks into a folder that it did not create itself.
[[noreturn]] void fail_create_target_directory(const wchar_t *path, DWORD code);

// "Error, couldn't replace the damaged cached copy '<path>'" with the code
// and the system's text, then exit code 2: the kept tree is damaged and
// cannot be moved away, since a run of the same version still uses it.
[[noreturn]] void fail_replace_cached_tree(const wchar_t *path, DWORD code);

// "Error, couldn't runtime expand spec '<spec>'." on standard error, then
// abort_launcher(). The argument is the path spec itself.
[[noreturn]] void fail_expand_spec(const wchar_t *spec);
