// Path spec expansion: a wide template with {PLACEHOLDER} names turned into
// a concrete path.
//
// Placeholders (names compared ignoring the case of A-Z): TEMP, PROGRAM,
// PROGRAM_BASE, PROGRAM_DIR, PID, HOME, CACHE_DIR, COMPANY, PRODUCT,
// VERSION, FILE_VERSION, PRODUCT_VERSION, RANDOM, TIME_US, TIME. {PID},
// {RANDOM}, {TIME_US} and {TIME} take their value from
// TAVRIN_ONEFILE_PARENT, _RANDOM, _TIME_US and _START when set; a fresh
// {RANDOM}, {TIME_US} or {TIME} value is stored in its variable before it is
// used, so that later expansions, here and in the child, repeat it.
#pragma once

#include <windows.h>

#include <stddef.h>

#include "pathspec/path_spec_scan.h"

// Expands the path spec `spec` into output (capacity wide characters,
// terminator included, at least 1), through scan_path_spec with the launcher's
// values. True: the whole path spec was expanded. False: an unknown, empty or
// over-long placeholder name, a literal character that does not fit, a
// temporary or shell folder that cannot be had or does not fit ({TEMP}, {HOME},
// {CACHE_DIR}); output then holds the text expanded so far. Aborts when another
// placeholder's value does not fit, argv[0] is missing, or
// TAVRIN_ONEFILE_PARENT holds a character that is not a digit.
//
// A '{' always opens a new name, dropping an open one; a name still open at
// the end of the path spec is dropped; a '}' with no name open is literal text.
// {TEMP}, {HOME} and {CACHE_DIR} remove the backslashes at the end of the
// output after their value.
bool expand_path_spec(wchar_t *output, const wchar_t *spec, size_t capacity);

// Appends the current path of the shell folder (a CSIDL value) to the text
// in output (capacity counted from the start of output). False, output
// untouched, unless the shell answers S_OK; aborts if the path does not fit.
bool append_shell_folder(wchar_t *output, int folder, size_t capacity);

// Capacity of a formatted {TIME} or {TIME_US} value.
constexpr size_t TIME_VALUE_CHARS = 32;

// The {TIME_US} value of a system time (a FILETIME count of 100 ns units):
// the microsecond within its second, six digits with leading zeros.
void format_time_us_value(long long system_time, wchar_t *text, size_t capacity);

// Test seams: the calls that fetch the temporary folder and the shell
// folders, so that tests can make them fail or answer long paths.
// GetTempPathW by default.
extern DWORD(WINAPI *get_temp_path_for_tests)(DWORD capacity, wchar_t *path);
// shell_get_folder_path by default; path holds MAX_PATH wide characters.
extern HRESULT (*get_folder_path_for_tests)(int folder, wchar_t *path);
