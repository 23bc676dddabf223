/*
 * Validates a build information area in place and hands back pointers into it, copying no text.
 * read_build_info works outwards from the fixed header: magic, version and flags, then the
 * strings, then the file table, and last the rules that tie the cached mode to the values found.
 * Since build_info refers to the caller's bytes, the area has to outlive it. read_build_info_file
 * checks nothing itself and relies on an earlier successful read_build_info.
 */
#include "common/build_info_area.h"

#include <string.h>

#include "common/pe_image.h"

namespace {

// The string at `offset` starts at an even address inside the area and
// ends with a NUL unit inside it; `units` gets its length without the NUL.
bool check_string(const unsigned char *area, size_t size, uint32_t offset, size_t *units) {
  // Offset and address are tested separately, because an even offset in an area that starts at an
  // odd address still gives a misaligned wide string.
  if (offset % 2 != 0 || offset >= size || reinterpret_cast<uintptr_t>(area + offset) % 2 != 0) return false;
  // Both bytes of a unit must lie inside: with size 69 and offset 66 only the unit at 66 is read,
  // and the odd last byte never is.
  for (size_t at = offset; at + 1 < size; at += 2) {
    if (area[at] == 0 && area[at + 1] == 0) {
      *units = (at - offset) / 2;
      return true;
    }
  }
  return false;
}

bool is_content_id(const unsigned char *text, size_t units) {
  if (units != BUILD_INFO_CONTENT_ID_CHARS) return false;
  for (size_t i = 0; i < units; ++i) {
    uint16_t unit = read_u16_le(text + 2 * i);
    if (!((unit >= '0' && unit <= '9') || (unit >= 'a' && unit <= 'f'))) return false;
  }
  return true;
}

bool check_file_table(const unsigned char *area, size_t size, build_info *info) {
  uint32_t table = read_u32_le(area + BUILD_INFO_AT_FILE_TABLE);
  // Widened before multiplying: 0x10000000 records of 24 bytes are 0x180000000, which 32 bits
  // would cut to 0x80000000.
  uint64_t table_bytes = static_cast<uint64_t>(info->file_count) * BUILD_INFO_FILE_ENTRY_BYTES;
  // The order matters: table <= size is known before the subtraction, so it cannot wrap.
  if (table % 8 != 0 || table > size || table_bytes > size - table) return false;
  info->file_table = area + table;
  for (uint32_t i = 0; i < info->file_count; ++i) {
    const unsigned char *entry = info->file_table + static_cast<size_t>(i) * BUILD_INFO_FILE_ENTRY_BYTES;
    size_t units = 0;
    if (!check_string(area, size, read_u32_le(entry + 16), &units) || units == 0) return false;
    if (read_u32_le(entry + 20) != 0) return false;
  }
  return true;
}

}  // namespace

bool read_build_info(const unsigned char *area, size_t size, build_info *info) {
  memset(info, 0, sizeof *info);
  if (area == nullptr || size < BUILD_INFO_HEADER_BYTES || memcmp(area, BUILD_INFO_MAGIC, sizeof BUILD_INFO_MAGIC) != 0) {
    return false;
  }
  uint16_t flags = read_u16_le(area + BUILD_INFO_AT_FLAGS);
  // An unknown flag bit rejects the area, so a new flag needs this mask extended too.
  if (read_u16_le(area + BUILD_INFO_AT_VERSION) != BUILD_INFO_VERSION ||
      (flags & ~(BUILD_INFO_CACHED_MODE | BUILD_INFO_CHECK_CONTENTS)) != 0) {
    return false;
  }
  info->area = area;
  info->cached_mode = (flags & BUILD_INFO_CACHED_MODE) != 0;
  info->check_contents = (flags & BUILD_INFO_CHECK_CONTENTS) != 0;
  info->file_stamp = read_u64_le(area + BUILD_INFO_AT_FILE_STAMP);
  size_t units[BUILD_STRING_COUNT] = {};
  for (size_t i = 0; i < BUILD_STRING_COUNT; ++i) {
    uint32_t offset = read_u32_le(area + BUILD_INFO_AT_STRINGS + 4 * i);
    if (!check_string(area, size, offset, &units[i])) return false;
    info->strings[i] = area + offset;
  }
  info->file_count = read_u32_le(area + BUILD_INFO_AT_FILE_COUNT);
  if (!check_file_table(area, size, info)) return false;
  if (info->cached_mode) {
    return units[BUILD_STRING_CACHE_ROOT_SPEC] != 0 &&
           is_content_id(info->strings[BUILD_STRING_CONTENT_ID], units[BUILD_STRING_CONTENT_ID]);
  }
  // Without the cached mode its values must be absent, not merely ignored.
  return !info->check_contents && info->file_stamp == 0 && info->file_count == 0 &&
         units[BUILD_STRING_CACHE_ROOT_SPEC] == 0 && units[BUILD_STRING_CONTENT_ID] == 0;
}

build_info_file read_build_info_file(const build_info &info, size_t index) {
  const unsigned char *entry = info.file_table + index * BUILD_INFO_FILE_ENTRY_BYTES;
  build_info_file file;
  file.size = read_u64_le(entry);
  file.hash = read_u64_le(entry + 8);
  file.name = info.area + read_u32_le(entry + 16);
  return file;
}
