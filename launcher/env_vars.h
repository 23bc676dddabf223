// The launcher's environment variables: the six names through which parent
// and child coordinate, and the operations that read, set and remove them.
//
// Names are 8-bit ASCII constants, widened before every system call; values
// are wide strings. A value read is a heap copy that the caller owns and
// releases with free().
#pragma once

#include <windows.h>

#include <stddef.h>

// Capacity of a widened name and of a read value, in wide characters with
// the terminator included: a name has at most 39 characters, a value that
// can be read at most 32767.
constexpr size_t ENV_NAME_CHARS = 40;
constexpr size_t ENV_VALUE_CHARS = 32768;

// The parent's process id; set by the parent before it expands the target
// directory spec.
constexpr char ENV_PARENT[] = "TAVRIN_ONEFILE_PARENT";
// The values of {TIME}, {TIME_US} and {RANDOM}, made by the parent's
// expansion and read back by the child's.
constexpr char ENV_START[] = "TAVRIN_ONEFILE_START";
constexpr char ENV_TIME_US[] = "TAVRIN_ONEFILE_TIME_US";
constexpr char ENV_RANDOM[] = "TAVRIN_ONEFILE_RANDOM";
// For the main module: the launcher's folder and its argv[0] as given.
constexpr char ENV_DIRECTORY[] = "TAVRIN_ONEFILE_DIRECTORY";
constexpr char ENV_ORIGINAL_ARGV0[] = "TAVRIN_ORIGINAL_ARGV0";

// Widens 8-bit text byte by byte into buffer (capacity wide characters,
// terminator included). Each byte goes through the C runtime's mbstowcs in
// the default locale and must give exactly one wide character. A byte that
// does not, or text that does not fit, aborts the process.
void widen_text_bounded(const char *text, wchar_t *buffer, size_t capacity);

// widen_text_bounded into a buffer of ENV_NAME_CHARS; aborts on failure.
void widen_env_var_name(const char *name, wchar_t *buffer);

// A heap copy of the variable's value, or nullptr when the variable is
// absent, empty, longer than ENV_VALUE_CHARS - 1 characters, or the copy
// cannot be allocated. Callers treat nullptr as an absent variable.
wchar_t *read_env_var_w(const wchar_t *name);
wchar_t *read_env_var(const char *name);

// Sets or removes the variable in this process's environment. A failure of
// the system call is not examined; removing an absent variable is no error.
void set_env_var(const char *name, const wchar_t *value);
void unset_env_var(const char *name);

// Test seam: GetEnvironmentVariableW by default. Some systems (Wine among
// them) cut stored values short of the longest one Windows keeps, so tests
// reach the bounds of the read through a stand-in.
extern DWORD(WINAPI *get_environment_variable_for_tests)(const wchar_t *name, wchar_t *buffer, DWORD size);
