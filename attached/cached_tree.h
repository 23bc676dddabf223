// The cached mode: a launcher built with `tavrin-exe --cache` keeps its
// unpacked tree between runs, below a cache root given at build time as a
// path spec, in a folder named after the block's content identifier. Both
// roles compute that folder; only the parent checks, builds and sweeps.
#pragma once

#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "attached/cached_build.h"
#include "launcher/shared_state.h"

// True when this run would use the cached tree: the launcher was built for
// it and the process is not elevated (see process_is_elevated); in the
// child also only when the parent did not fall back to a per-run folder,
// which its expansion of the per-run path spec shows by setting
// TAVRIN_ONEFILE_TIME_US. The child runs with the parent's token, but it
// does not check the cache root again: the parent's answer is the one
// that counts, so the two cannot disagree.
bool use_cached_tree(launcher_role role);

// Expands the cache root's path spec and appends a backslash and the
// content identifier, into output (MAX_PATH_CHARS). False when the path
// spec cannot be expanded or the result does not fit.
bool expand_cached_tree_path(wchar_t *output);

// Parent, with the cached tree's path in target_directory and before the
// console handler is registered: takes the cache root for this run when it
// is the user's alone (see folder_is_owner_only), making it for the user
// alone when it is missing, and holds the root and "<id>.in-use" beside
// the tree open for the parent's life. False, with nothing written below
// the root, when the root or the marker is not the user's alone or cannot
// be made or opened: the run then unpacks into a per-run folder instead.
bool claim_cache_root();

// Parent, after claim_cache_root: makes sure the cached tree at
// target_directory is whole before the child starts. A tree that is
// missing or damaged (a file deleted, short, grown or changed, a folder
// removed, a link in its place or in place of any of its folders or files,
// never entered) or not the user's alone (another owner, others may write)
// is built anew: the block is unpacked into a fresh owner-only staging
// folder beside it and renamed to the tree's name in one step. No file is
// flushed on the way: a pending record beside the tree, on disk before the
// first file is written, makes the first start after a restart of the
// system check every file's contents once (a crash may leave files of the
// right size and write time whose data never reached the disk), and a
// tree that fails that check is built anew like a damaged one.
// When first runs race, one rename wins and the others use the winner's
// tree and remove their staging folders. A damaged tree that cannot be
// moved away (a run of the same version still uses it) ends the run with a
// message and exit code 2; that failure, like any other, removes this run's
// staging folder. The cached tree is never deleted by the clean-up nor by a
// failure.
void prepare_cached_tree();

// Parent, after prepare_cached_tree, once the console handler is gone and
// with the clean-up lock held: target_directory becomes the kept tree and
// main_module_path its first file (empty for a build without files).
// This run's staging folder is no longer its own to delete (it became the
// tree, or was removed): a failure from here on removes nothing.
void enter_cached_tree();

// Parent, beside the application (or while a child runs): removes below the cache root the trees of
// other versions that no run holds and that have not been used for 3 days
// (their marker's last write time, or without a marker the tree folder's
// own), renamed ones left by earlier removals, and staging folders of runs
// that no longer run. Stops at deadline_tick (a GetTickCount64() value).
void remove_other_cached_trees(ULONGLONG deadline_tick);
