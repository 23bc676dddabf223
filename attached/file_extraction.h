// The record walk: every file record of the attached data written below the
// target directory (parent), or only the first record's path taken as the
// main module path (child); and directory creation with a process-wide
// list of directories known to exist. Used by the main thread only; the
// closes of written files may run on closing threads (file_closer.h), and
// the parent's walk returns once every file is closed.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "launcher/shared_state.h"

// The record name buffer, in UTF-16 units, terminator included: a name
// holds at most RECORD_NAME_UNITS - 1 units.
constexpr size_t RECORD_NAME_UNITS = 1024;

// File contents pass from the reader to the file in chunks of this size.
constexpr size_t COPY_BUFFER_BYTES = 32768;

// Entries of the created-directory list ({HOME} is the first); directories
// beyond it are still created but no longer remembered.
constexpr int CREATED_DIRECTORY_LIMIT = 1024;

// When set, every file the walk writes is flushed to disk before its close
// (on a closing thread once closes are seen to wait, see file_closer.h),
// and the walk returns only once all are: the
// cached mode's way to survive a crash of the system when its pending
// record (see cached_tree.h) cannot be written.
extern bool flush_unpacked_files;

// When not 0, every file the walk writes gets this last write time (a
// FILETIME value) once written: the cached mode's fixed stamp.
extern uint64_t unpacked_file_time;

// Call once, right after open_attached_data(). Sets target_directory_begun
// before anything is read, then reads records until the end record. Each
// record's full path is the target directory, a backslash and its name;
// the first one is copied into main_module_path.
//  - Parent: creates the directories the names imply, writes every file
//    (an existing file is overwritten), closes the reader at the end record
//    and returns.
//  - Child: returns as soon as main_module_path is set, without reading
//    that record's size or contents and with the reader still open. When
//    the end record comes first, returns with main_module_path empty; the
//    caller must then report that there is no main module.
// Failures end the process: a name of RECORD_NAME_UNITS units or more
// ("Error, couldn't decode attached data.", exit code 2, nothing stored past
// the name buffer), a name that breaks common/record_name_rule.h ("Error,
// couldn't unpack file to target path." with ERROR_INVALID_NAME, exit code
// 2, in either role and before anything is made for that record), a file
// that cannot be opened ("Error, failed to open '<path>' for writing.",
// exit code 2), a failed write ("Error, couldn't
// unpack file to target path." with the system error, exit code 2), the
// reader's failures; a full path of MAX_PATH_CHARS units or more aborts.
// A reported failure removes what was written when this run made the target
// directory (create_target_directory); an abort leaves it. Once a console event
// has started the clean-up, the walk writes no further record or chunk: it
// waits for the clean-up to end and the process ends as interrupted.
void walk_file_records(launcher_role role);

// Parent only, before walk_file_records: makes the folders above the target
// directory as any directory (normally {TEMP} exists), then the target
// directory itself with create_owner_only_directory. A target directory
// that already exists was not made by this run (another user's squat, or a
// left-over): "Error, couldn't create target directory '<path>'" with the
// system error, exit code 2, and nothing is written into it. Only then are
// target_directory_created and target_directory_begun set, so that neither
// a console event nor a reported failure ever deletes a folder that this
// run did not make.
void create_target_directory();

// Makes sure every directory above file_path exists, creating the missing
// ones top-down. True when file_path has no directory part (the first unit
// is never taken as a separator) or its directory part exists at the end;
// false when it could not be created. Aborts when file_path does not fit
// MAX_PATH_CHARS.
bool create_containing_directories(const wchar_t *file_path);

// True when directory_path is in the created-directory list (exact units,
// letter case counts), is a drive root ("X:", no system call), has been
// created, or already existed (ERROR_ALREADY_EXISTS, whatever the entry's
// kind); the last two are remembered while the list has room and a heap
// copy can be had. False, and not remembered, when the system refused for
// any other reason. The first call seeds the list with the expansion of
// "{HOME}"; if that fails: "Error, couldn't runtime expand spec '{HOME}'."
// on standard error and an abort.
bool ensure_directory(const wchar_t *directory_path);

// Tests only: the system calls and the allocation behind the walk and the
// directory list, so that tests can count them or make them fail.
extern BOOL(WINAPI *write_file_for_tests)(HANDLE file, LPCVOID buffer, DWORD bytes_to_write,
                                          LPDWORD bytes_written, LPOVERLAPPED overlapped);
extern BOOL(WINAPI *create_directory_for_tests)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
extern void *(*allocate_directory_entry_for_tests)(size_t bytes);

// Tests only: empties the created-directory list (the entries are leaked),
// so the next ensure_directory() seeds it anew.
void forget_created_directories_for_tests();
