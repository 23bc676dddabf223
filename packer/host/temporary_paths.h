// What an ended run must not leave behind: the temporary files of the
// atomic writes, extract's staging folder, any path a writer adds. Every
// signal that ends tavrin (on Windows every console event: Ctrl-C,
// Ctrl-Break, a closed console, logoff, shutdown) removes each path still
// added, a folder with all below it and no link followed, then ends the
// process as the signal says (on Windows with STATUS_CONTROL_C_EXIT).
// temporary_paths_posix.cpp and temporary_paths_windows.cpp.
//
// A writer adds the path inside a hold, before it creates it, and forgets
// it once the path is gone or renamed into place (rename inside a hold too,
// so that no clean-up runs half-way through it).
#pragma once

#include <cstdint>
#include <string>

enum temporary_kind { TEMPORARY_FILE, TEMPORARY_FOLDER };

// How many paths can be added at once; add_temporary_path refuses more.
constexpr int MAX_TEMPORARY_PATHS = 8;

// Holds the clean-up off while it lives, on the thread that makes it: a
// signal or console event that comes meanwhile is handled when it ends.
class clean_up_hold {
 public:
  clean_up_hold();
  ~clean_up_hold();
  clean_up_hold(const clean_up_hold &) = delete;
  clean_up_hold &operator=(const clean_up_hold &) = delete;

 private:
  std::uint64_t saved_[16];  // the host's own state: the signal mask before
};

// Adds `path` (UTF-8) and returns its slot. Throws std::runtime_error when
// the path is too long to keep or every slot is taken.
int add_temporary_path(const std::string &path, temporary_kind kind);

// Forgets the path of `slot`: a signal no longer removes it.
void forget_temporary_path(int slot);

// Removes the path of `slot` now, as a signal would, and forgets it. True
// when nothing is left of it.
bool remove_temporary_path(int slot);

// On Windows, the file last opened below the folder of `slot` (a handle,
// kept while it may be open): the console handler closes it before it
// removes the folder, since a file still open keeps its folder in place.
// Nothing on POSIX hosts, where an open file goes with its folder.
void keep_temporary_handle(int slot, std::intptr_t handle);
