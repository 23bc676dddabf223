// The build information area: what `tavrin exe` fixes in a launcher besides
// its block, in a read-only section of its own, .tvinfo, which the launcher
// reads in place. All numbers little-endian; offsets are from the area's
// first byte and lie inside the area.
//
//   offset size
//   0      8    magic "TAVRINFO"
//   8      2    layout version, BUILD_INFO_VERSION
//   10     2    flags: bit 0 the cached mode, bit 1 its check also hashes
//                the files' contents; no other bit set
//   12     4    0
//   16     8    the cached tree's file stamp (a FILETIME), 0 without the
//                cached mode
//   24     4×7  offsets of the strings, in build_string order: company,
//                product, version, file version, product version, cache
//                root path spec, content identifier
//   52     4    number of file records in the file table
//   56     4    offset of the file table, a multiple of 8
//   60     4    0
//   64          the file table and the strings, in any order
//
// File table entry (24 bytes): the file's size (u64), its content hash
// (u64, XXH64 as base/content_hash.h), the offset of its record name
// (u32), 0 (u32). The cached mode's entries are the block's file records in
// list order; without the cached mode the table is empty.
//
// Strings are UTF-16LE, NUL-terminated, at even offsets, so that a launcher
// whose area starts at an even address uses them as wide strings in place.
// Without the cached mode the cache root's path spec and the content identifier
// are empty; with it the path spec is not, the identifier is 16 lower-case hex
// digits and every record name is non-empty.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr unsigned char BUILD_INFO_MAGIC[8] = {'T', 'A', 'V', 'R', 'I', 'N', 'F', 'O'};
constexpr uint16_t BUILD_INFO_VERSION = 1;
constexpr uint16_t BUILD_INFO_CACHED_MODE = 0x1;
constexpr uint16_t BUILD_INFO_CHECK_CONTENTS = 0x2;
constexpr size_t BUILD_INFO_HEADER_BYTES = 64;
constexpr size_t BUILD_INFO_FILE_ENTRY_BYTES = 24;
constexpr size_t BUILD_INFO_CONTENT_ID_CHARS = 16;

// The section names of a launcher written by `tavrin exe`.
constexpr char BLOCK_SECTION_NAME[] = ".tavrin";
constexpr char BUILD_INFO_SECTION_NAME[] = ".tvinfo";

// Header field offsets.
constexpr size_t BUILD_INFO_AT_VERSION = 8;
constexpr size_t BUILD_INFO_AT_FLAGS = 10;
constexpr size_t BUILD_INFO_AT_FILE_STAMP = 16;
constexpr size_t BUILD_INFO_AT_STRINGS = 24;
constexpr size_t BUILD_INFO_AT_FILE_COUNT = 52;
constexpr size_t BUILD_INFO_AT_FILE_TABLE = 56;

enum build_string {
  BUILD_STRING_COMPANY,
  BUILD_STRING_PRODUCT,
  BUILD_STRING_VERSION,
  BUILD_STRING_FILE_VERSION,
  BUILD_STRING_PRODUCT_VERSION,
  BUILD_STRING_CACHE_ROOT_SPEC,
  BUILD_STRING_CONTENT_ID,
  BUILD_STRING_COUNT
};

// A checked area. Pointers point into the area.
struct build_info {
  const unsigned char *area;
  bool cached_mode;
  bool check_contents;
  uint64_t file_stamp;
  const unsigned char *strings[BUILD_STRING_COUNT];  // UTF-16LE, NUL-terminated
  uint32_t file_count;
  const unsigned char *file_table;
};

struct build_info_file {
  const unsigned char *name;  // UTF-16LE, NUL-terminated
  uint64_t size;
  uint64_t hash;
};

// Checks the whole area (magic, version, flags, every offset and string,
// the file table) and fills `info`. False, with `info` unusable, at the
// first fault. Allocates nothing.
bool read_build_info(const unsigned char *area, size_t size, build_info *info);

// File table entry `index` (< info.file_count) of an area that passed
// read_build_info.
build_info_file read_build_info_file(const build_info &info, size_t index);
