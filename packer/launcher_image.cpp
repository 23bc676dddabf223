#include "packer/launcher_image.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "packer/block_file.h"
#include "packer/block_format.h"

namespace {

struct section_extent {
  std::uint64_t size = 0;
  std::uint64_t file_offset = 0;
};

std::uint32_t read_le(const std::string &bytes, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Offsets in a PE image: the DOS header's pointer to the PE signature, the
// COFF header behind it, and the section table behind the optional header.
constexpr std::size_t PE_POINTER_OFFSET = 0x3C;
constexpr std::size_t COFF_HEADER_SIZE = 20;
constexpr std::size_t SECTION_HEADER_SIZE = 40;
constexpr std::size_t SECTION_NAME_SIZE = 8;

// The section table's offset and count in `image`, a file beginning with
// "MZ". Throws when it is not a PE image.
void locate_section_table(const std::string &image, std::size_t &table, std::size_t &count) {
  auto refuse = [](const std::string &why) {
    throw std::runtime_error("begins with \"MZ\", but is not a Windows executable: " + why);
  };
  if (image.size() < PE_POINTER_OFFSET + 4) refuse("the file ends inside the DOS header");
  std::size_t pe = read_le(image, PE_POINTER_OFFSET, 4);
  if (pe > image.size() || image.size() - pe < 4 + COFF_HEADER_SIZE) refuse("no PE header");
  if (image.compare(pe, 4, std::string("PE\0\0", 4)) != 0) refuse("no PE signature");
  std::size_t coff = pe + 4;
  count = read_le(image, coff + 2, 2);
  table = coff + COFF_HEADER_SIZE + read_le(image, coff + 16, 2);
  if (table > image.size() || (image.size() - table) / SECTION_HEADER_SIZE < count) {
    refuse("the section table runs past the end of the file");
  }
}

// Finds the section `name` (at most 8 characters) in the section table;
// its extent is the raw data the file holds for it.
bool find_section(const std::string &image, std::size_t table, std::size_t count, const std::string &name,
                  section_extent &extent) {
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t header = table + i * SECTION_HEADER_SIZE;
    std::string stored = image.substr(header, SECTION_NAME_SIZE);
    stored = stored.substr(0, stored.find('\0'));
    if (stored != name) continue;
    extent.size = read_le(image, header + 16, 4);
    extent.file_offset = read_le(image, header + 20, 4);
    return true;
  }
  return false;
}

std::uint64_t read_u64_le(const std::string &bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 8; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The block ends with its trailing length, a non-zero multiple of 8 equal
// to its own offset; the section's content is the block and zero padding.
// Walking back over zero words from the section's end finds it.
std::size_t block_length_in_section(const std::string &section) {
  std::size_t end = section.size() - section.size() % TRAILING_LENGTH_ALIGNMENT;
  while (end >= TRAILING_LENGTH_SIZE && read_u64_le(section, end - TRAILING_LENGTH_SIZE) == 0) {
    end -= TRAILING_LENGTH_ALIGNMENT;
  }
  if (end < TRAILING_LENGTH_SIZE || read_u64_le(section, end - TRAILING_LENGTH_SIZE) != end - TRAILING_LENGTH_SIZE) {
    throw std::runtime_error(std::string("section ") + BLOCK_SECTION_NAME +
                             " does not end with a block's trailing length");
  }
  return end;
}

}  // namespace

loaded_block load_block_or_launcher(const std::string &path) {
  std::string data = read_whole_file(path);
  if (data.compare(0, 2, "MZ") != 0) return {data, "block file", ""};
  section_extent extent;
  std::size_t table = 0;
  std::size_t count = 0;
  locate_section_table(data, table, count);
  if (!find_section(data, table, count, BLOCK_SECTION_NAME, extent)) {
    throw std::runtime_error(std::string("a Windows executable without a ") + BLOCK_SECTION_NAME +
                             " section: not a launcher built by tavrin-exe");
  }
  if (extent.file_offset > data.size() || extent.size > data.size() - extent.file_offset) {
    throw std::runtime_error(std::string("section ") + BLOCK_SECTION_NAME + " lies beyond the end of the file");
  }
  std::string section = data.substr(extent.file_offset, extent.size);
  section.resize(block_length_in_section(section));
  loaded_block loaded{section, std::string("launcher, section ") + BLOCK_SECTION_NAME + " at file offset " +
                                   std::to_string(extent.file_offset), ""};
  section_extent cache;
  if (find_section(data, table, count, CACHE_SECTION_NAME, cache) && cache.file_offset <= data.size() &&
      cache.size <= data.size() - cache.file_offset) {
    // The linker pads the section with zeros.
    std::string lines = data.substr(cache.file_offset, cache.size);
    loaded.cache_lines = lines.substr(0, lines.find('\0'));
  }
  return loaded;
}
