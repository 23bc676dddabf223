// Process-wide state that several modules share. Each value has one
// writer; the others only read it.
#pragma once

#include <windows.h>

#include <atomic>

// Capacity of every path buffer of the run: the target directory, the record
// path, the main module path and the working buffers of the expansion and of
// directory creation (wide characters, terminator included).
constexpr size_t MAX_PATH_CHARS = 4096;

// The only path spec from which a target directory is made.
constexpr const wchar_t TARGET_DIRECTORY_SPEC[] = L"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";

enum class launcher_role { parent, child };

// The absolute target directory without a trailing backslash. Written by the
// run sequence before the console handler is registered; read-only after.
extern wchar_t target_directory[MAX_PATH_CHARS];

// The full path of the first file record; empty until the record walk sets it.
extern wchar_t main_module_path[MAX_PATH_CHARS];

// Set once, right before the first record is read; cleared only when the
// cached mode hands the kept tree to the application (enter_cached_tree). The
// console handler's thread reads it, hence atomic.
extern std::atomic<bool> target_directory_begun;

// Set once the parent has made the target directory itself (never for a
// folder that existed already, never in the child role); cleared only with
// target_directory_begun by enter_cached_tree. A
// reported failure removes the target directory only when it is set.
extern std::atomic<bool> target_directory_created;

// The file the parent's walk holds open for writing at the moment, or null.
// Written by the walk, read by a failure exit on the same (main) thread: a
// file held open could not be deleted with its folder.
extern HANDLE file_being_unpacked;

// Set by the unpack once it hands files to closing threads (see
// attached/file_closer.h), null before: returns once every file handed
// over is closed. The target directory's delete calls it first, so that
// no file of the tree is held open while the tree goes (the console
// handler's thread reads it, hence atomic).
extern std::atomic<void (*)()> close_files_in_flight;
