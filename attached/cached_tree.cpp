#include "attached/cached_tree.h"

#include <wchar.h>

#include "attached/attached_reader.h"
#include "attached/file_extraction.h"
#include "attached/tree_check.h"
#include "base/elevation.h"
#include "base/owner_check.h"
#include "base/owner_only_folder.h"
#include "base/process_alive.h"
#include "base/tree_delete.h"
#include "base/wide_copy.h"
#include "launcher/env_vars.h"
#include "launcher/fatal_error.h"
#include "launcher/shared_state.h"
#include "pathspec/path_spec.h"
#include "pathspec/random_token.h"

namespace {

constexpr size_t CONTENT_ID_CHARS = 16;
constexpr wchar_t STAGING_MARK[] = L".staging-";
constexpr wchar_t IN_USE_SUFFIX[] = L".in-use";
constexpr wchar_t STALE_SUFFIX[] = L".stale";
constexpr wchar_t PENDING_SUFFIX[] = L".pending";
// Another version's tree is removed only once it has not been used for
// this long (FILETIME units: 3 days): a user who keeps the previous version
// as a fallback and switches between the two does not pay a whole first
// run at every switch.
constexpr uint64_t OTHER_VERSION_IDLE_LIMIT = 3ull * 24 * 60 * 60 * 10000000;

// The cache root (no trailing backslash) and the tree below it.
wchar_t cache_root[MAX_PATH_CHARS];
wchar_t cached_tree[MAX_PATH_CHARS];
// Working paths: a file of the tree, a staging or renamed folder, a marker.
wchar_t work_path[MAX_PATH_CHARS];
wchar_t aside_path[MAX_PATH_CHARS];
// Whether this run checks the files' contents, not only their sizes and
// times: with cache_check_contents, and once after a restart while the
// tree is not known to be on disk. A tree found in place at the rename
// is checked the same way.
bool check_tree_contents = false;
// folder + "\" + name + suffix into out (MAX_PATH_CHARS); false when it
// does not fit.
bool join_path(wchar_t *out, const wchar_t *folder, const wchar_t *name, const wchar_t *suffix) {
  size_t lengths[] = {wcslen(folder), 1, wcslen(name), wcslen(suffix)};
  if (lengths[0] + lengths[1] + lengths[2] + lengths[3] >= MAX_PATH_CHARS) return false;
  copy_wide_bounded(out, folder, MAX_PATH_CHARS);
  append_wide_bounded(out, L"\\", MAX_PATH_CHARS);
  append_wide_bounded(out, name, MAX_PATH_CHARS);
  append_wide_bounded(out, suffix, MAX_PATH_CHARS);
  return true;
}

bool is_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the folders above the cache root as any folder, the root itself
// for the user alone; a root that exists already is kept.
void make_cache_root() {
  create_containing_directories(cache_root);
  create_owner_only_directory(cache_root);
}

// Opens the cache root and holds it open for the life of the process when
// it is the user's alone; a missing root is made first. While it is held,
// neither the root nor a folder above it can be renamed or deleted on
// Windows, so the child and the application find the folder that was
// checked. False (the handle closed) for a root that is not a plain folder
// of the user's alone, or that cannot be made or opened.
bool hold_cache_root() {
  HANDLE root = open_entry_to_check(cache_root);
  DWORD error = root == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    make_cache_root();
    root = open_entry_to_check(cache_root);
  }
  if (root == INVALID_HANDLE_VALUE) return false;
  if (folder_is_owner_only(root)) return true;
  CloseHandle(root);
  return false;
}

// Holds "<id>.in-use" beside the tree open, without delete sharing, for
// the life of the process: while any run of this version holds it, a newer
// version's sweep cannot delete it, and leaves the tree alone. Once the
// marker is known to be the user's alone, its last write time is set to
// now: the version's last use, which another version's sweep reads. False
// when the marker cannot be opened or is not the user's alone.
bool mark_version_in_use() {
  if (!join_path(work_path, cache_root, cache_content_id(), IN_USE_SUFFIX)) return false;
  HANDLE marker = CreateFileW(work_path, GENERIC_READ | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              /*security_attributes=*/nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              /*template_file=*/nullptr);
  if (marker == INVALID_HANDLE_VALUE) return false;
  if (!object_is_owner_only(marker)) {
    CloseHandle(marker);
    return false;
  }
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  SetFileTime(marker, /*creation=*/nullptr, /*last_access=*/nullptr, &now);
  return true;
}

// A fresh folder name beside the tree: "<id>.staging-<pid>-<token>".
void make_staging_path(wchar_t *out) {
  wchar_t token[RANDOM_TOKEN_CHARS];
  generate_random_token(token);
  wchar_t name[96];
  swprintf(name, 96, L"%ls%ls%lu-%ls", cache_content_id(), STAGING_MARK, GetCurrentProcessId(), token);
  if (!join_path(out, cache_root, name, L"")) abort_launcher();
}

// aside_path becomes "<name>.<token>.stale" beside the tree: a fresh name to
// move a tree to before its delete. False when it does not fit.
bool make_aside_path(const wchar_t *name) {
  wchar_t token[RANDOM_TOKEN_CHARS];
  generate_random_token(token);
  wchar_t suffix[RANDOM_TOKEN_CHARS + 8];
  swprintf(suffix, RANDOM_TOKEN_CHARS + 8, L".%ls%ls", token, STALE_SUFFIX);
  return join_path(aside_path, cache_root, name, suffix);
}

// Moves the damaged tree out of the way and removes it. Ends the run when
// it stays in place: a run of this version still uses it.
void move_damaged_tree_away() {
  DWORD attributes = read_entry_attributes(cached_tree);
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!make_aside_path(cache_content_id())) abort_launcher();
  remove_folder_not_in_use(cached_tree, aside_path, attributes, /*deadline_tick=*/0);
  if (read_entry_attributes(cached_tree) != INVALID_FILE_ATTRIBUTES) {
    fail_replace_cached_tree(cached_tree, GetLastError());
  }
}

// The staged tree at target_directory becomes the cached tree in one
// rename. A tree already there is a racing run's (then whole: ours is
// removed) or the damaged one (moved away first).
void commit_staged_tree() {
  if (MoveFileExW(target_directory, cached_tree, /*flags=*/0)) return;
  if (cached_tree_is_whole(cached_tree, check_tree_contents)) {
    delete_directory_tree(target_directory, /*deadline_tick=*/0);
    return;
  }
  move_damaged_tree_away();
  if (MoveFileExW(target_directory, cached_tree, /*flags=*/0)) return;
  DWORD error = GetLastError();
  if (cached_tree_is_whole(cached_tree, check_tree_contents)) {
    delete_directory_tree(target_directory, /*deadline_tick=*/0);
    return;
  }
  fail_replace_cached_tree(cached_tree, error);
}

uint64_t filetime_value(const FILETIME &time) {
  return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// When the system started, as a FILETIME: now less the time since the
// start (sleep and hibernation included).
uint64_t read_system_start_time() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return filetime_value(now) - GetTickCount64() * 10000;
}

// A new tree's files are not flushed one by one before the application
// starts. Instead "<id>.pending" beside the tree, its last write time now,
// is flushed to disk before the first file is written, and so before the
// tree can get its name. Until the system restarts, every read of the
// tree's files comes from what was written, on disk or not yet; after a
// restart (or a crash) the record, older than the system's start, tells
// the next start to check the contents once: files whose data never
// reached the disk have the right size and write time but the wrong
// contents, and make it build the tree anew. False when the record cannot
// be made durable: the files are then flushed before the tree gets its
// name.
bool record_tree_pending() {
  if (!join_path(work_path, cache_root, cache_content_id(), PENDING_SUFFIX)) return false;
  HANDLE record = CreateFileW(work_path, GENERIC_WRITE, /*share=*/0, /*security_attributes=*/nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, /*template_file=*/nullptr);
  if (record == INVALID_HANDLE_VALUE) return false;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  bool recorded = SetFileTime(record, /*creation=*/nullptr, /*last_access=*/nullptr, &now) && FlushFileBuffers(record);
  CloseHandle(record);
  return recorded;
}

// True when the tree's contents may not be on disk: its pending record was
// written before the system's start. The record then goes once the
// contents have been read back whole (forget_tree_pending).
bool tree_contents_unconfirmed() {
  WIN32_FILE_ATTRIBUTE_DATA record;
  if (!join_path(work_path, cache_root, cache_content_id(), PENDING_SUFFIX) ||
      !GetFileAttributesExW(work_path, GetFileExInfoStandard, &record)) {
    return false;
  }
  return filetime_value(record.ftLastWriteTime) < read_system_start_time();
}

// The contents were read back after a restart: they are on disk.
void forget_tree_pending() {
  if (join_path(work_path, cache_root, cache_content_id(), PENDING_SUFFIX)) DeleteFileW(work_path);
}

// Unpacks the block into a fresh staging folder, the parent's own like a
// per-run target directory (a console event deletes it), then puts it in
// place. The files are flushed only when the pending record cannot be.
void build_cached_tree() {
  flush_unpacked_files = !record_tree_pending();
  // target_directory_begun is still clear: the handler does not read the
  // buffer yet.
  make_staging_path(target_directory);
  open_attached_data();
  create_target_directory();
  unpacked_file_time = cache_file_stamp();
  walk_file_records(launcher_role::parent);
  commit_staged_tree();
}

bool is_hex_digit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// The length of a content identifier at the start of name, or 0.
size_t content_id_prefix(const wchar_t *name) {
  for (size_t i = 0; i < CONTENT_ID_CHARS; ++i) {
    if (!is_hex_digit(name[i])) return 0;
  }
  return CONTENT_ID_CHARS;
}

bool ends_with(const wchar_t *text, const wchar_t *suffix) {
  size_t length = wcslen(text);
  size_t suffix_length = wcslen(suffix);
  return length >= suffix_length && wcscmp(text + length - suffix_length, suffix) == 0;
}

// "<id>.staging-<pid>-..." of a run that no longer runs.
bool is_abandoned_staging(const wchar_t *name) {
  if (content_id_prefix(name) == 0 || wcsncmp(name + CONTENT_ID_CHARS, STAGING_MARK, wcslen(STAGING_MARK)) != 0) {
    return false;
  }
  const wchar_t *digits = name + CONTENT_ID_CHARS + wcslen(STAGING_MARK);
  wchar_t *end = nullptr;
  unsigned long process_id = wcstoul(digits, &end, 10);
  return end != digits && *end == L'-' && !process_is_running(static_cast<DWORD>(process_id));
}

// Another version's last use: its in-use marker's last write time, which
// every start of it sets, or, without a marker, the tree folder's own last
// write time (tree_written).
uint64_t read_last_use(const wchar_t *name, const FILETIME &tree_written) {
  WIN32_FILE_ATTRIBUTE_DATA marker;
  if (join_path(work_path, cache_root, name, IN_USE_SUFFIX) &&
      GetFileAttributesExW(work_path, GetFileExInfoStandard, &marker)) {
    return filetime_value(marker.ftLastWriteTime);
  }
  return filetime_value(tree_written);
}

// True when last_use lies less than OTHER_VERSION_IDLE_LIMIT before now
// (or after it: a clock put back).
bool used_recently(uint64_t last_use) {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return last_use + OTHER_VERSION_IDLE_LIMIT > filetime_value(now);
}

// Another version's tree, when it has not been used for
// OTHER_VERSION_IDLE_LIMIT and no run of it holds its in-use marker.
void remove_other_version(const WIN32_FIND_DATAW &entry, ULONGLONG deadline_tick) {
  const wchar_t *name = entry.cFileName;
  if (used_recently(read_last_use(name, entry.ftLastWriteTime))) return;
  if (join_path(work_path, cache_root, name, IN_USE_SUFFIX) && !DeleteFileW(work_path) &&
      GetLastError() != ERROR_FILE_NOT_FOUND) {
    return;  // held open: in use
  }
  if (!join_path(work_path, cache_root, name, L"") || !make_aside_path(name)) return;
  remove_folder_not_in_use(work_path, aside_path, entry.dwFileAttributes, deadline_tick);
}

void remove_other_entry(const WIN32_FIND_DATAW &entry, ULONGLONG deadline_tick) {
  const wchar_t *name = entry.cFileName;
  if (wcsncmp(name, cache_content_id(), CONTENT_ID_CHARS) == 0 && name[CONTENT_ID_CHARS] == L'\0') return;
  if (!is_folder(entry.dwFileAttributes)) {
    // A marker or pending record whose version's tree is gone; a marker
    // held open stays.
    bool marker = content_id_prefix(name) != 0 && (wcscmp(name + CONTENT_ID_CHARS, IN_USE_SUFFIX) == 0 ||
                                                   wcscmp(name + CONTENT_ID_CHARS, PENDING_SUFFIX) == 0);
    if (!marker) return;
    wchar_t version[CONTENT_ID_CHARS + 1];
    wmemcpy(version, name, CONTENT_ID_CHARS);
    version[CONTENT_ID_CHARS] = L'\0';
    if (join_path(work_path, cache_root, version, L"") && read_entry_attributes(work_path) == INVALID_FILE_ATTRIBUTES &&
        join_path(work_path, cache_root, name, L"")) {
      DeleteFileW(work_path);
    }
    return;
  }
  if (content_id_prefix(name) != 0 && name[CONTENT_ID_CHARS] == L'\0') {
    remove_other_version(entry, deadline_tick);
  } else if ((content_id_prefix(name) != 0 && ends_with(name, STALE_SUFFIX)) || is_abandoned_staging(name)) {
    if (join_path(work_path, cache_root, name, L"")) delete_directory_tree(work_path, deadline_tick);
  }
}

}  // namespace

bool use_cached_tree(launcher_role role) {
  if (!cache_mode_enabled() || process_is_elevated()) return false;
  // The parent's per-run expansion sets the time value; the cached mode
  // never does.
  return role == launcher_role::parent || read_env_var(ENV_TIME_US) == nullptr;
}

bool expand_cached_tree_path(wchar_t *output) {
  if (!expand_path_spec(output, cache_root_spec(), MAX_PATH_CHARS)) return false;
  if (wcslen(output) + 1 + wcslen(cache_content_id()) >= MAX_PATH_CHARS) return false;
  append_wide_bounded(output, L"\\", MAX_PATH_CHARS);
  append_wide_bounded(output, cache_content_id(), MAX_PATH_CHARS);
  return true;
}

bool claim_cache_root() {
  copy_wide_bounded(cached_tree, target_directory, MAX_PATH_CHARS);
  copy_wide_bounded(cache_root, cached_tree, MAX_PATH_CHARS);
  wchar_t *last = wcsrchr(cache_root, L'\\');
  if (last == nullptr) abort_launcher();
  *last = L'\0';
  // Nothing is written below a root before it is checked. The marker is
  // held before the tree is checked, so that a newer version's sweep cannot
  // remove the tree between check and start. The cache root is made only
  // when it is missing: a warm start writes only the marker's time, and
  // reads the security of the root, the marker and the tree, and the files'
  // attributes. The check's helpers start first: they come up while the
  // root and the marker are taken.
  start_tree_check_helpers();
  bool claimed = hold_cache_root() && mark_version_in_use();
  if (!claimed) {
    release_tree_check_helpers();
    cache_root[0] = L'\0';
  }
  return claimed;
}

void prepare_cached_tree() {
  bool unconfirmed = tree_contents_unconfirmed();
  check_tree_contents = cache_check_contents() || unconfirmed;
  if (!cached_tree_is_whole(cached_tree, check_tree_contents)) {
    build_cached_tree();
  } else if (unconfirmed) {
    forget_tree_pending();
  }
}

void enter_cached_tree() {
  target_directory_begun = false;
  target_directory_created = false;
  copy_wide_bounded(target_directory, cached_tree, MAX_PATH_CHARS);
  main_module_path[0] = L'\0';
  if (cached_file_count() > 0 && !join_path(main_module_path, cached_tree, read_cached_file(0).name, L"")) {
    abort_launcher();
  }
}

void remove_other_cached_trees(ULONGLONG deadline_tick) {
  if (cache_root[0] == L'\0' || !join_path(work_path, cache_root, L"*", L"")) return;
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileExW(work_path, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                    /*search_filter=*/nullptr, /*flags=*/0);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    if (GetTickCount64() >= deadline_tick) break;
    remove_other_entry(entry, deadline_tick);
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
}
