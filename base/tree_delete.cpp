#include "base/tree_delete.h"

#include <string.h>
#include <wchar.h>

DWORD (*tree_entry_attributes_for_tests)(const wchar_t *path, DWORD attributes) = nullptr;

namespace {

// Each level below the folder adds at least two units (a backslash and one
// character), so the path buffer bounds the depth.
constexpr size_t TREE_DEPTH_LIMIT = TREE_PATH_CHARS / 2;

// One pass over a tree: the path of the entry at hand, and the open listing
// of every folder above it, outermost first.
struct tree_walk {
  wchar_t path[TREE_PATH_CHARS];
  size_t length;
  HANDLE listings[TREE_DEPTH_LIMIT];
  size_t depth;
};

// Appends text to the walk's path; false, and nothing changed, when it
// does not fit.
bool append_to_path(tree_walk &walk, const wchar_t *text) {
  size_t text_length = wcslen(text);
  if (walk.length + text_length >= TREE_PATH_CHARS) return false;
  memcpy(walk.path + walk.length, text, (text_length + 1) * sizeof(wchar_t));
  walk.length += text_length;
  return true;
}

void cut_path(tree_walk &walk, size_t length) {
  walk.length = length;
  walk.path[length] = L'\0';
}

// The "\\?\" form of an absolute path: "X:\..." becomes "\\?\X:\...",
// "\\server\share\..." becomes "\\?\UNC\server\share\...", a path already in
// that form stays. A trailing backslash is dropped. False when it does not
// fit.
bool start_path(tree_walk &walk, const wchar_t *directory_path) {
  cut_path(walk, 0);
  bool fits;
  if (wcsncmp(directory_path, L"\\\\?\\", 4) == 0 || wcsncmp(directory_path, L"\\\\.\\", 4) == 0) {
    fits = append_to_path(walk, directory_path);
  } else if (wcsncmp(directory_path, L"\\\\", 2) == 0) {
    fits = append_to_path(walk, L"\\\\?\\UNC\\") && append_to_path(walk, directory_path + 2);
  } else {
    fits = append_to_path(walk, L"\\\\?\\") && append_to_path(walk, directory_path);
  }
  if (!fits) return false;
  while (walk.length > 0 && walk.path[walk.length - 1] == L'\\') cut_path(walk, walk.length - 1);
  return true;
}

bool is_dot_entry(const wchar_t *name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool is_link(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Clears the read-only attribute of the entry itself. For a link, through a
// handle to the link, since a call by path could reach the entry it points
// to.
void make_writable(const wchar_t *path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return;
  DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (!is_link(attributes)) {
    SetFileAttributesW(path, writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable);
    return;
  }
  HANDLE link = CreateFileW(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            /*security_attributes=*/nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, /*template_file=*/nullptr);
  if (link == INVALID_HANDLE_VALUE) return;
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = writable == 0 ? FILE_ATTRIBUTE_NORMAL : writable;
  SetFileInformationByHandle(link, FileBasicInfo, &basic, sizeof basic);
  CloseHandle(link);
}

// Removes an entry that is not entered: a file, or a link of either kind.
// RemoveDirectoryW and DeleteFileW act on a link itself, never on its target.
void remove_entry(const wchar_t *path, DWORD attributes) {
  make_writable(path, attributes);
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    RemoveDirectoryW(path);
  } else {
    DeleteFileW(path);
  }
}

DWORD entry_attributes(const wchar_t *path, DWORD listed) {
  return tree_entry_attributes_for_tests != nullptr ? tree_entry_attributes_for_tests(path, listed) : listed;
}

// Opens the listing of the folder at the walk's path and pushes it; false
// when the folder cannot be listed (it is then only tried as it is) or the
// depth limit is reached.
bool open_listing(tree_walk &walk, WIN32_FIND_DATAW &entry) {
  if (walk.depth >= TREE_DEPTH_LIMIT) return false;
  size_t length = walk.length;
  if (!append_to_path(walk, L"\\*")) return false;
  HANDLE listing = FindFirstFileExW(walk.path, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                    /*search_filter=*/nullptr, FIND_FIRST_EX_LARGE_FETCH);
  cut_path(walk, length);
  if (listing == INVALID_HANDLE_VALUE) return false;
  walk.listings[walk.depth++] = listing;
  return true;
}

bool past_deadline(ULONGLONG deadline_tick) { return deadline_tick != 0 && GetTickCount64() >= deadline_tick; }

// Removes everything below the folder at the walk's path, then the folder.
// A folder is entered by pushing its listing and left when the listing
// ends; the loop never recurses, so depth costs no stack beyond the walk.
void delete_below_and_folder(tree_walk &walk, ULONGLONG deadline_tick) {
  WIN32_FIND_DATAW entry;
  const size_t base_depth = walk.depth;
  bool have_entry = open_listing(walk, entry);
  if (!have_entry) {
    RemoveDirectoryW(walk.path);
    return;
  }
  for (;;) {
    if (past_deadline(deadline_tick)) break;
    if (have_entry && !is_dot_entry(entry.cFileName)) {
      size_t length = walk.length;
      if (append_to_path(walk, L"\\") && append_to_path(walk, entry.cFileName)) {
        DWORD attributes = entry_attributes(walk.path, entry.dwFileAttributes);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !is_link(attributes)) {
          make_writable(walk.path, attributes);
          if (open_listing(walk, entry)) continue;  // entered: its first entry is at hand
          RemoveDirectoryW(walk.path);
        } else {
          remove_entry(walk.path, attributes);
        }
      }
      cut_path(walk, length);
    }
    if (FindNextFileW(walk.listings[walk.depth - 1], &entry)) {
      have_entry = true;
      continue;
    }
    // This folder's listing has ended: remove the folder, then go on with
    // the listing of the one above, or stop at the folder we started from.
    FindClose(walk.listings[--walk.depth]);
    RemoveDirectoryW(walk.path);
    if (walk.depth == base_depth) return;
    const wchar_t *last = wcsrchr(walk.path, L'\\');
    cut_path(walk, static_cast<size_t>(last - walk.path));
    have_entry = false;
  }
  while (walk.depth > base_depth) FindClose(walk.listings[--walk.depth]);
}

}  // namespace

DWORD read_entry_attributes(const wchar_t *path) {
  WIN32_FIND_DATAW entry;
  HANDLE listing = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch,
                                    /*search_filter=*/nullptr, /*flags=*/0);
  if (listing == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;
  FindClose(listing);
  return entry_attributes(path, entry.dwFileAttributes);
}

bool delete_directory_tree(const wchar_t *directory_path, ULONGLONG deadline_tick) {
  tree_walk walk;
  walk.depth = 0;
  if (!start_path(walk, directory_path)) return false;
  DWORD attributes = read_entry_attributes(walk.path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_NO_MORE_FILES;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if (is_link(attributes)) {
    remove_entry(walk.path, attributes);
  } else {
    make_writable(walk.path, attributes);
    delete_below_and_folder(walk, deadline_tick);
  }
  return read_entry_attributes(walk.path) == INVALID_FILE_ATTRIBUTES;
}

bool remove_folder_not_in_use(const wchar_t *path, const wchar_t *renamed_path, DWORD attributes,
                              ULONGLONG deadline_tick) {
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return delete_directory_tree(path, deadline_tick);
  if (!MoveFileExW(path, renamed_path, /*flags=*/0)) return false;
  return delete_directory_tree(renamed_path, deadline_tick);
}
