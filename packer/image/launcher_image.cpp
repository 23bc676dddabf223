#include "packer/image/launcher_image.h"

#include <cstdint>
#include <stdexcept>

#include "common/build_info_area.h"
#include "common/pe_image.h"
#include "packer/host/block_file.h"
#include "packer/block/block_format.h"
#include "packer/block/record_names.h"
#include "packer/host/shown_text.h"

namespace {

// A launcher linked by earlier versions pads the section with zeros to a
// multiple of 16 bytes. The block ends with its trailing length, a non-zero
// multiple of 8 equal to its own offset: walking back over zero words from
// the section's end finds it.
std::size_t block_length_in_section(const unsigned char *section, std::size_t size) {
  std::size_t end = size - size % TRAILING_LENGTH_ALIGNMENT;
  while (end >= TRAILING_LENGTH_SIZE && read_u64_le(section + end - TRAILING_LENGTH_SIZE) == 0) {
    end -= TRAILING_LENGTH_ALIGNMENT;
  }
  if (end < TRAILING_LENGTH_SIZE || read_u64_le(section + end - TRAILING_LENGTH_SIZE) != end - TRAILING_LENGTH_SIZE) {
    throw std::runtime_error(std::string("section ") + BLOCK_SECTION_NAME +
                             " does not end with a block's trailing length");
  }
  return end;
}

std::u16string read_utf16(const unsigned char *text) {
  std::u16string result;
  for (std::size_t i = 0; read_u16_le(text + 2 * i) != 0; ++i) result.push_back(read_u16_le(text + 2 * i));
  return result;
}

// The cached mode's lines from the build information, if the launcher has
// any and it is in the cached mode.
std::string read_cache_lines(pe_view view, const pe_headers &headers) {
  const unsigned char *area = nullptr;
  std::size_t size = 0;
  if (!find_pe_section(view, headers, BUILD_INFO_SECTION_NAME, &area, &size)) return "";
  build_info info;
  if (!read_build_info(area, size, &info)) {
    throw std::runtime_error(std::string("section ") + BUILD_INFO_SECTION_NAME +
                             " does not hold valid build information");
  }
  if (!info.cached_mode) return "";
  return "cached mode\ncache root " + show_record_name(read_utf16(info.strings[BUILD_STRING_CACHE_ROOT_SPEC])) +
         "\ncontent id " + show_record_name(read_utf16(info.strings[BUILD_STRING_CONTENT_ID])) + "\ncheck " +
         (info.check_contents ? "hash" : "stamp") + "\n";
}

}  // namespace

loaded_block load_block_or_launcher(const std::string &path) {
  std::string data = read_whole_file(path);
  if (data.compare(0, 2, "MZ") != 0) return {data, "block file", ""};
  pe_view view = {reinterpret_cast<const unsigned char *>(data.data()), data.size(), /*mapped=*/false};
  pe_headers headers;
  if (!read_pe_headers(view, &headers)) {
    throw std::runtime_error("begins with \"MZ\", but its headers are not those of a Windows executable");
  }
  const unsigned char *section = nullptr;
  std::size_t size = 0;
  if (!find_pe_section(view, headers, BLOCK_SECTION_NAME, &section, &size)) {
    throw std::runtime_error(std::string("a Windows executable without a ") + BLOCK_SECTION_NAME +
                             " section: not a launcher written by tavrin exe");
  }
  std::size_t offset = static_cast<std::size_t>(section - view.bytes);
  std::string block(reinterpret_cast<const char *>(section), block_length_in_section(section, size));
  return {block, std::string("launcher, section ") + BLOCK_SECTION_NAME + " at file offset " + std::to_string(offset),
          read_cache_lines(view, headers)};
}
