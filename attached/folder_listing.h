// One folder's entries read at once, for the cached mode's check: a
// listing reports every entry's size, write time and attributes, as a
// per-file attribute read does, for a fixed cost per folder instead of
// one walk of the whole path per file (under Wine, three system calls on
// the full path for every file). Used by the main thread only.
#pragma once

#include <windows.h>

#include <stdint.h>

// What a listing tells about one entry.
struct listed_entry {
  uint64_t size;
  uint64_t written;  // last write time, a FILETIME value
  DWORD attributes;  // a folder link shows FILE_ATTRIBUTE_REPARSE_POINT
};

// Raw listing room and the number of entries a listing may hold; a folder
// with more is not listed (its files are then read one by one).
constexpr DWORD LISTING_BYTES = 256 * 1024;
constexpr int LISTED_ENTRY_LIMIT = 4096;

// Reads the entries of the folder at folder_path (opened itself, a link
// not followed) into the one listing, replacing the previous one. False,
// with the listing empty, when the folder cannot be opened or read, or
// holds more than the listing's room.
bool list_folder(const wchar_t *folder_path);

// The listing's entry named exactly name (name_length units; letter case
// counts), or false.
bool find_listed_entry(const wchar_t *name, size_t name_length, listed_entry *entry);
