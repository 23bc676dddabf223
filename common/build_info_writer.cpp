/*
 * Builds the area in one growing string. The header and file table are reserved as zero bytes
 * first; each string is then appended behind them and its offset written back into the reserved
 * part. Fields that are never written therefore stay 0, and the table's place is known before any
 * string length is.
 */
#include "common/build_info_writer.h"

#include <stdexcept>

#include "common/byte_writer.h"

namespace {

// Appends the string with its NUL unit and returns its offset; offsets
// stay even, since everything before is a whole number of units.
uint32_t append_string(std::string &out, const std::u16string &text) {
  // Checked before appending, so the offset below fits 32 bits; the extra unit is the NUL.
  if (out.size() + 2 * (text.size() + 1) > UINT32_MAX) throw std::length_error("the build information passes 4 GiB");
  uint32_t offset = static_cast<uint32_t>(out.size());
  for (char16_t unit : text) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  out.append(2, '\0');
  return offset;
}

}  // namespace

std::string write_build_info(const build_info_values &values) {
  size_t count = values.files.size();
  // Dividing avoids an overflowing product: at most 178956967 records pass.
  if (count > (UINT32_MAX - BUILD_INFO_HEADER_BYTES) / BUILD_INFO_FILE_ENTRY_BYTES) {
    throw std::length_error("the build information passes 4 GiB");
  }
  // With two files the strings start at 64 + 48 = 112, an even offset.
  std::string out(BUILD_INFO_HEADER_BYTES + count * BUILD_INFO_FILE_ENTRY_BYTES, '\0');
  out.replace(0, sizeof BUILD_INFO_MAGIC, reinterpret_cast<const char *>(BUILD_INFO_MAGIC), sizeof BUILD_INFO_MAGIC);
  put_u16(out, BUILD_INFO_AT_VERSION, BUILD_INFO_VERSION);
  uint16_t flags = static_cast<uint16_t>((values.cached_mode ? BUILD_INFO_CACHED_MODE : 0) |
                                         (values.check_contents ? BUILD_INFO_CHECK_CONTENTS : 0));
  put_u16(out, BUILD_INFO_AT_FLAGS, flags);
  put_u64(out, BUILD_INFO_AT_FILE_STAMP, values.file_stamp);
  put_u32(out, BUILD_INFO_AT_FILE_COUNT, static_cast<uint32_t>(count));
  put_u32(out, BUILD_INFO_AT_FILE_TABLE, static_cast<uint32_t>(BUILD_INFO_HEADER_BYTES));
  for (size_t i = 0; i < BUILD_STRING_COUNT; ++i) {
    // append_string finishes before put_u32 writes, and put_u32 indexes the string afresh, so a
    // reallocation in between does no harm.
    put_u32(out, BUILD_INFO_AT_STRINGS + 4 * i, append_string(out, values.strings[i]));
  }
  for (size_t i = 0; i < count; ++i) {
    size_t entry = BUILD_INFO_HEADER_BYTES + i * BUILD_INFO_FILE_ENTRY_BYTES;
    put_u64(out, entry, values.files[i].size);
    put_u64(out, entry + 8, values.files[i].hash);
    put_u32(out, entry + 16, append_string(out, values.files[i].name));
  }
  return out;
}
