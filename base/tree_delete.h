// The one routine that removes a folder of the launcher's with everything
// below it: the target directory at the end of a run, and any other tree
// the launcher made and must remove again.
#pragma once

#include <windows.h>

#include <stddef.h>

// Capacity of the delete's path buffer, in wide characters with the
// terminating NUL: the longest path the system can name at all, so that
// whatever an application made below the folder can be reached.
constexpr size_t TREE_PATH_CHARS = 32768;

// Removes the folder at directory_path (absolute, drive-letter or UNC form)
// and everything below it, bottom-up, one entry at a time, always through
// the "\\?\" form of each path, so that depth is bounded only by the
// system's own path limit.
//  - A reparse point (symbolic link, junction, mount point) is removed as a
//    link, never entered: whatever it points to is left untouched. This
//    holds for directory_path itself too.
//  - Read-only files and folders are made writable before their delete.
//  - An entry that cannot be removed (held open by another process, no
//    right to delete) is left, and the walk goes on with the rest; one
//    call is one pass, and a later call retries what is left.
//  - deadline_tick, when not 0, is a GetTickCount64() value after which the
//    pass stops early, leaving the rest for a later call.
// Returns true when directory_path no longer exists afterwards (also when
// it did not exist to begin with). A path that names a file, or that is
// too long for TREE_PATH_CHARS in its "\\?\" form, is left alone (false).
// Safe to run on several threads at once: every buffer is the caller's
// stack.
bool delete_directory_tree(const wchar_t *directory_path, ULONGLONG deadline_tick);

// The attributes of the entry at path itself, as its folder's listing
// reports them: for a link, the link's own (Wine's GetFileAttributesW
// reports what a Unix link points to). INVALID_FILE_ATTRIBUTES when there is
// no such entry. The test seam below applies.
DWORD read_entry_attributes(const wchar_t *path);

// Removes a folder that may still be in use by a run of the launcher: it is
// first renamed to renamed_path (on Windows a folder with a file open below
// it cannot be renamed, so a tree in use is never half-deleted), then
// deleted there. A link (attributes, as its folder's listing reports them,
// hold FILE_ATTRIBUTE_REPARSE_POINT) is removed as a link at once and never
// renamed: under Wine a rename of a Unix folder link moves the folder it
// points to. True when nothing is left under either name.
bool remove_folder_not_in_use(const wchar_t *path, const wchar_t *renamed_path, DWORD attributes,
                              ULONGLONG deadline_tick);

// Test seam: null in the launcher. When set, it is given every entry's
// full path and the attributes its folder listing reported, and returns
// the attributes the delete acts on, so that a test can present a plain
// file or folder as a link (Wine shows a Unix file link as a plain file).
extern DWORD (*tree_entry_attributes_for_tests)(const wchar_t *path, DWORD attributes);
