// The check of a kept tree in the cached mode: is every file of the build
// there, with its size and fixed write time, in real folders of the user's
// alone? A build of many files is checked on helper threads beside the
// calling one.
#pragma once

#include <windows.h>

#include <stddef.h>

// Starts the helper threads that take part in the next check: none for a
// build of few files or on one processor. A thread takes several
// milliseconds to start under Wine, so the parent starts them before it
// claims the cache root and they are up by the time the check begins.
// Called once, before the first check; the helpers take part in that check
// only, or end at release_tree_check_helpers.
void start_tree_check_helpers();

// Lets waiting helpers end without a check (the run does not use the
// tree, or the tree is missing). Does nothing when none were started or
// they were used.
void release_tree_check_helpers();

// After a check the helpers took part in, the first of them waits for one
// more job: this hands it `job`, which it runs at the lowest priority
// before it ends, and returns its thread (the caller closes the handle).
// Null when no helper waits: none was started, or they were released.
HANDLE hand_job_to_check_helper(LPTHREAD_START_ROUTINE job);

// True when the folder at tree_path (not a link) is the user's alone and
// holds every file of the build with its size and its fixed write time
// (and, with check_contents, its contents), in real folders, none of them
// a link, each folder read before anything below it. Extra files the
// application added do not count.
bool cached_tree_is_whole(const wchar_t *tree_path, bool check_contents);

// True when tree + "\" + name, converted to an NT path as Windows converts
// a path (DOS devices, "." and ".." components, trailing dots and spaces
// stripped), is the tree's NT path, a backslash and name unchanged: a name
// whose every component is a plain file name. The check reads a plain
// name through its NT path and any other through the DOS path, as the
// unpack wrote it.
bool record_name_is_plain(const wchar_t *name);
