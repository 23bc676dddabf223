// The child's command line: the launcher's own arguments, split by the
// system's splitter, the first replaced by the launcher's module path, and
// joined again so that the child's splitter gives every argument back.
#pragma once

#include <stddef.h>

// Capacity of the child command line buffer (wide characters, terminator
// included).
constexpr size_t CHILD_COMMAND_LINE_CHARS = 32768;

// Capacity of the module path buffer (wide characters, terminator included).
constexpr size_t MODULE_PATH_CHARS = 4096;

// The launcher's module path as GetModuleFileNameW reports it (full, not
// resolved, not shortened), filled at the first call and kept for the life
// of the process. The command line's first argument and the launch's
// application name both come from here, so the child is the very file the
// parent runs from. Aborts when the path cannot be read or does not fit.
// Main thread only.
const wchar_t *get_launch_module_path();

// Builds the child's command line into one process-wide buffer, afresh at
// every call, and returns it; valid until the next call. Every argument
// comes back to the child exactly under the documented splitting rules: an
// argument holding a blank, tab, line feed, vertical tab or quotation mark
// is quoted (backslashes doubled only where they precede a quotation mark
// or the closing quote), an empty one becomes "", any other is copied as it
// stands. Aborts when the system's splitter returns no vector or the text
// would not fit CHILD_COMMAND_LINE_CHARS. Main thread only.
wchar_t *build_child_command_line();
