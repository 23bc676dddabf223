// Removing the parent's target directory: at the end of a run, on a
// console event (both through the clean-up), and when a reported failure
// ends a run that made the directory. One retrying delete serves all three.
#pragma once

#include <windows.h>

// Deletes the folder in target_directory (delete_directory_tree: links
// removed, never followed), once the files that the unpack still closes on
// its threads are closed (close_files_in_flight): a first attempt and up
// to 20 more, 100 ms apart, while the folder still exists (another process
// may hold a file open for a while). Reports nothing; a folder that stays,
// stays. The caller holds the clean-up lock.
void delete_target_directory();

// The failure exit's part: when this run made the target directory
// (target_directory_created), closes the file the walk holds open, if any,
// waits for the files still being closed, and deletes the directory as delete_target_directory does, whether empty
// or partly unpacked. Does nothing otherwise: a folder that existed before
// the run (a squat), the child role's directory and the cached mode's kept
// tree are never removed here. The caller holds the clean-up lock.
void remove_target_directory_after_failure();

// Test seam: the call that carries out one delete attempt. Tests replace
// it to count the attempts; it is delete_directory_tree otherwise.
extern bool (*delete_tree_for_tests)(const wchar_t *directory_path, ULONGLONG deadline_tick);
