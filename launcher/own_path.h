// The launcher's own executable path, and the canonical form in which two
// names of one file (a symbolic link and its target, a "\\?\" path, long and
// 8.3 directory names) compare equal as plain strings.
//
// Every capacity counts wide characters with the terminating NUL included; a
// result that does not fit aborts the process. Main thread only.
#pragma once

#include <windows.h>

#include <stddef.h>

// Capacity of each of the two own path buffers.
constexpr size_t OWN_PATH_CHARS = 4097;

// The launcher's own executable path, NUL-terminated, in a process-wide
// buffer per variant that the caller must not change.
//  resolve false: exactly what GetModuleFileNameW reports.
//  resolve true:  the same path after resolve_final_path and then
//                 shorten_directory_part.
// A variant is filled at its first request and returned unchanged after,
// without touching the file system. When the module path cannot be had
// whole (the call fails or the path does not fit), the variant is the empty
// string, and the next request tries again.
const wchar_t *get_own_executable_path(bool resolve);

// Replaces the path in place by the final path of the file it names (links
// resolved, long names, real case), then applies strip_final_path_prefix. A
// path that cannot be opened as a file (missing, a directory) stays exactly
// as it was, prefix included; when the file opens but its final path cannot
// be had, the prefix step still runs on the text as given. A final path that
// does not fit the capacity aborts.
void resolve_final_path(wchar_t *path, size_t capacity);

// What resolve_final_path_checked did with a path.
enum class final_path_result {
  resolved,  // replaced by its final path
  not_had,   // the file did not open, or its final path could not be had:
             // the path stays as it was (the prefix step still ran)
  too_long,  // the final path does not fit the capacity: the path stays
};

// resolve_final_path that reports instead of aborting, for a path that is
// not the launcher's own.
final_path_result resolve_final_path_checked(wchar_t *path, size_t capacity);

// The prefix step of resolve_final_path, in place:
//   "\\?\X:..."   -> "X:..."       (any character X, then a colon)
//   "\\?\UNC\..." -> "\\..."       (server, share and the rest as plain UNC)
// Every other text, including "\\?\" forms that name a volume by its
// identifier, stays as it is.
void strip_final_path_prefix(wchar_t *path, size_t capacity);

// Turns the part before the last backslash into its short (8.3) form and
// keeps the last component as it is, a trailing backslash included. A path
// without a backslash is shortened whole. Where the system gives no short
// form (missing directory, empty text) or a step fails, the path stays as
// it was. Aborts when the re-joined path does not fit the capacity.
void shorten_directory_part(wchar_t *path, size_t capacity);

// Test-only seams. Null in the launcher; a test points one at a stand-in to
// provoke what the system will not give on demand.
// Stands in for GetModuleFileNameW(nullptr, buffer, size).
extern DWORD (*own_path_module_file_name_for_tests)(wchar_t *buffer, DWORD size);
// Stands in for GetShortPathNameW(path, buffer, size) in shorten_directory_part.
extern DWORD (*own_path_short_path_name_for_tests)(const wchar_t *path, wchar_t *buffer, DWORD size);
// Stands in for GetFinalPathNameByHandleW(file, buffer, size, 0).
extern DWORD (*own_path_final_path_name_for_tests)(HANDLE file, wchar_t *buffer, DWORD size);
// Stands in for malloc in shorten_directory_part; what it returns must be
// released by free().
extern void *(*own_path_allocate_for_tests)(size_t bytes);
