#include "attached/folder_listing.h"

#include <stdlib.h>
#include <wchar.h>

namespace {

// The records as the system returned them, and each entry's record, in the
// order of their names (sorted by compare_listed_names).
alignas(8) unsigned char listing[LISTING_BYTES];
const FILE_FULL_DIR_INFO *listed[LISTED_ENTRY_LIMIT];
int listed_count = 0;

// Ordinal order of two names given with their lengths in units.
int compare_names(const wchar_t *a, size_t a_length, const wchar_t *b, size_t b_length) {
  size_t common = a_length < b_length ? a_length : b_length;
  int order = wmemcmp(a, b, common);
  if (order != 0) return order;
  return a_length < b_length ? -1 : (a_length > b_length ? 1 : 0);
}

size_t name_units(const FILE_FULL_DIR_INFO *record) { return record->FileNameLength / sizeof(wchar_t); }

int compare_listed_names(const void *a, const void *b) {
  const auto *first = *static_cast<const FILE_FULL_DIR_INFO *const *>(a);
  const auto *second = *static_cast<const FILE_FULL_DIR_INFO *const *>(b);
  return compare_names(first->FileName, name_units(first), second->FileName, name_units(second));
}

// Reads the records of the open folder into listing, one call after the
// other while they fit; indexes them in listed. False when they do not fit.
bool read_listing(HANDLE folder) {
  DWORD used = 0;
  FILE_INFO_BY_HANDLE_CLASS information_class = FileFullDirectoryRestartInfo;
  for (;;) {
    if (LISTING_BYTES - used < 4096) return false;
    if (!GetFileInformationByHandleEx(folder, information_class, listing + used, LISTING_BYTES - used)) {
      return GetLastError() == ERROR_NO_MORE_FILES;
    }
    information_class = FileFullDirectoryInfo;
    DWORD offset = used;
    for (;;) {
      const auto *record = reinterpret_cast<const FILE_FULL_DIR_INFO *>(listing + offset);
      if (listed_count >= LISTED_ENTRY_LIMIT) return false;
      listed[listed_count++] = record;
      if (record->NextEntryOffset == 0) {
        // The next call writes past this last record, 8-byte aligned.
        used = (offset + static_cast<DWORD>(sizeof(FILE_FULL_DIR_INFO)) + record->FileNameLength + 7) & ~7u;
        break;
      }
      offset += record->NextEntryOffset;
    }
  }
}

}  // namespace

bool list_folder(const wchar_t *folder_path) {
  listed_count = 0;
  HANDLE folder = CreateFileW(folder_path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*security_attributes=*/nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, /*template_file=*/nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  bool read = read_listing(folder);
  CloseHandle(folder);
  if (!read) {
    listed_count = 0;
    return false;
  }
  qsort(listed, static_cast<size_t>(listed_count), sizeof listed[0], compare_listed_names);
  return true;
}

bool find_listed_entry(const wchar_t *name, size_t name_length, listed_entry *entry) {
  int low = 0;
  int high = listed_count;
  while (low < high) {
    int middle = low + (high - low) / 2;
    const FILE_FULL_DIR_INFO *record = listed[middle];
    int order = compare_names(record->FileName, name_units(record), name, name_length);
    if (order == 0) {
      entry->size = static_cast<uint64_t>(record->EndOfFile.QuadPart);
      entry->written = static_cast<uint64_t>(record->LastWriteTime.QuadPart);
      entry->attributes = record->FileAttributes;
      return true;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return false;
}
