/*
 * Lists the folder that contains the target directory and passes each entry through a chain of
 * checks, cheapest first: directory attribute, name form, then whether the PID in the name still
 * runs. Entries that pass go to the removal step, which builds full paths in one shared record and
 * either deletes a folder already marked stale or hands the rename and delete to a helper. The
 * folder part of that record must be filled before any path is joined. One deadline is handed down
 * through every step.
 */
#include "child/stale_folders.h"

#include <wchar.h>

#include "base/process_alive.h"
#include "base/tree_delete.h"
#include "launcher/shared_state.h"

namespace {

constexpr wchar_t NAME_PREFIX[] = L"onefile_";
constexpr wchar_t STALE_SUFFIX[] = L".stale";
constexpr size_t TIME_US_DIGITS = 6;
constexpr size_t TOKEN_CHARACTERS = 11;
constexpr size_t PROCESS_ID_DIGITS_MAX = 10;

bool is_digit(wchar_t c) { return c >= L'0' && c <= L'9'; }

bool is_token_character(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || is_digit(c) || c == L'-' || c == L'_';
}

// Counts the characters from text on that pass the test, at most limit + 1.
size_t count_run(const wchar_t *text, bool (*test)(wchar_t), size_t limit) {
  // Counting one past the limit lets callers tell an exact run from a longer one: with limit 6,
  // seven digits give 7 and the comparison with 6 fails.
  size_t count = 0;
  while (count <= limit && text[count] != L'\0' && test(text[count])) ++count;
  return count;
}

// Folder to look in: the target directory up to its last backslash.
constexpr size_t SWEEP_PATH_CHARS = MAX_PATH_CHARS + 64;

struct sweep_paths {
  wchar_t folder[SWEEP_PATH_CHARS];   // the temporary folder, with a backslash
  size_t folder_length;
  wchar_t entry[SWEEP_PATH_CHARS];    // folder + an entry's name
  wchar_t stale[SWEEP_PATH_CHARS];    // folder + the entry's ".stale" name
};

bool join(wchar_t *out, const sweep_paths &paths, const wchar_t *name, const wchar_t *suffix) {
  size_t name_length = wcslen(name);
  size_t suffix_length = wcslen(suffix);
  // Equality is refused too, because the terminator needs the last place.
  if (paths.folder_length + name_length + suffix_length >= SWEEP_PATH_CHARS) return false;
  wmemcpy(out, paths.folder, paths.folder_length);
  wmemcpy(out + paths.folder_length, name, name_length);
  wmemcpy(out + paths.folder_length + name_length, suffix, suffix_length + 1);
  return true;
}

// A folder is renamed to its ".stale" name before its delete, so that one
// in use is left alone; a folder already so named is only deleted.
bool remove_stale_entry(sweep_paths &paths, const wchar_t *name, DWORD attributes, ULONGLONG deadline_tick) {
  size_t length = wcslen(name);
  size_t suffix_length = wcslen(STALE_SUFFIX);
  // The length test comes first so that the pointer never moves before the start of a short name.
  bool renamed_before = length > suffix_length && wcscmp(name + length - suffix_length, STALE_SUFFIX) == 0;
  if (!join(paths.entry, paths, name, L"")) return false;
  if (renamed_before) {
    // Renamed by this very sweep and gone already, or left by an earlier one.
    if (GetFileAttributesW(paths.entry) == INVALID_FILE_ATTRIBUTES) return false;
    return delete_directory_tree(paths.entry, deadline_tick);
  }
  if (!join(paths.stale, paths, name, STALE_SUFFIX)) return false;
  return remove_folder_not_in_use(paths.entry, paths.stale, attributes, deadline_tick);
}

}  // namespace

// Accepts, for example, "onefile_1234_567890_abcDEF-_123" and the same name with ".stale", both
// giving 1234. process_id is written only on success.
bool parse_target_directory_name(const wchar_t *name, DWORD *process_id) {
  if (wcsncmp(name, NAME_PREFIX, wcslen(NAME_PREFIX)) != 0) return false;
  const wchar_t *at = name + wcslen(NAME_PREFIX);
  size_t pid_digits = count_run(at, is_digit, PROCESS_ID_DIGITS_MAX);
  if (pid_digits == 0 || pid_digits > PROCESS_ID_DIGITS_MAX) return false;
  unsigned long long pid = 0;
  for (size_t i = 0; i < pid_digits; ++i) pid = pid * 10 + static_cast<unsigned>(at[i] - L'0');
  // Ten digits can exceed a DWORD: 4294967296 is refused here, where the cast would turn it into
  // 0.
  if (pid > 0xFFFFFFFFull) return false;
  at += pid_digits;
  if (*at++ != L'_') return false;
  if (count_run(at, is_digit, TIME_US_DIGITS) != TIME_US_DIGITS) return false;
  at += TIME_US_DIGITS;
  if (*at++ != L'_') return false;
  if (count_run(at, is_token_character, TOKEN_CHARACTERS) != TOKEN_CHARACTERS) return false;
  at += TOKEN_CHARACTERS;
  // A dot is no token character, so the token run stops before the suffix.
  if (*at != L'\0' && wcscmp(at, STALE_SUFFIX) != 0) return false;
  *process_id = static_cast<DWORD>(pid);
  return true;
}

int remove_stale_target_directories(ULONGLONG deadline_tick) {
  // Static storage keeps three long path buffers off the stack; calls must therefore not overlap.
  static sweep_paths paths;
  const wchar_t *last = wcsrchr(target_directory, L'\\');
  if (last == nullptr) return 0;
  // The backslash is included: for "C:\T\name" the length is 5, giving "C:\T\".
  paths.folder_length = static_cast<size_t>(last - target_directory) + 1;
  if (paths.folder_length + 2 >= SWEEP_PATH_CHARS) return 0;
  wmemcpy(paths.folder, target_directory, paths.folder_length);
  paths.folder[paths.folder_length] = L'*';
  paths.folder[paths.folder_length + 1] = L'\0';

  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileExW(paths.folder, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                    /*search_filter=*/nullptr, /*flags=*/0);
  paths.folder[paths.folder_length] = L'\0';
  if (listing == INVALID_HANDLE_VALUE) return 0;
  int removed = 0;
  do {
    if (GetTickCount64() >= deadline_tick) break;
    DWORD process_id = 0;
    // In this loop, continue still evaluates the FindNextFileW condition, so a skipped entry moves
    // the listing on.
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
    if (!parse_target_directory_name(entry.cFileName, &process_id)) continue;
    if (process_is_running(process_id)) continue;
    if (remove_stale_entry(paths, entry.cFileName, entry.dwFileAttributes, deadline_tick)) ++removed;
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
  return removed;
}
