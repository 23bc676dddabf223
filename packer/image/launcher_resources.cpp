#include "packer/image/launcher_resources.h"

#include <stdexcept>
#include <vector>

#include "common/byte_writer.h"
#include "common/pe_image.h"

namespace {

constexpr std::uint32_t RESOURCE_ICON = 3;
constexpr std::uint32_t RESOURCE_GROUP_ICON = 14;
constexpr std::uint32_t RESOURCE_VERSION = 16;
constexpr std::uint32_t RESOURCE_MANIFEST = 24;
constexpr std::uint32_t LANGUAGE_ENGLISH_US = 0x0409;
constexpr std::uint32_t SUBDIRECTORY_BIT = 0x80000000u;
constexpr std::size_t DIRECTORY_BYTES = 16;
constexpr std::size_t DIRECTORY_ENTRY_BYTES = 8;
constexpr std::size_t DATA_ENTRY_BYTES = 16;
constexpr std::size_t DATA_ALIGNMENT = 8;
// An .ico file: a 6-byte header, then 16 bytes per image.
constexpr std::size_t ICON_HEADER_BYTES = 6;
constexpr std::size_t ICON_ENTRY_BYTES = 16;
constexpr std::size_t GROUP_ENTRY_BYTES = 14;
// The images inside an .ico file: a PNG (signature, then the IHDR chunk's
// length, type, width and height) or a DIB (a BITMAPINFOHEADER or a later
// version of it, at most 256 pixels a side as the directory can say).
constexpr char PNG_SIGNATURE[] = "\x89PNG\r\n\x1a\n";
constexpr std::size_t PNG_SIGNATURE_BYTES = 8;
constexpr std::uint32_t PNG_IHDR_LENGTH = 13;
constexpr std::size_t PNG_HEADER_END = 8 + 8 + PNG_IHDR_LENGTH + 4;  // the IHDR chunk with its CRC
constexpr std::uint32_t DIB_HEADER_BYTES = 40;
constexpr std::uint32_t DIB_V4_HEADER_BYTES = 108;
constexpr std::uint32_t DIB_V5_HEADER_BYTES = 124;
constexpr std::uint32_t DIB_RGB = 0;
constexpr std::uint32_t DIB_BITFIELDS = 3;
constexpr std::int32_t MAX_DIB_PIXELS = 256;

std::uint32_t read_u32_be(const unsigned char *p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

const unsigned char *bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char *>(text.data()); }

struct resource {
  std::uint32_t type;
  std::uint32_t name;
  std::string data;
};

// The images of the icon file as RT_ICON resources 1 to N, and the group
// that lists them: the file's directory with each image's offset replaced
// by its resource name.
void add_icon_resources(std::string_view icon_file, std::vector<resource> &resources) {
  const unsigned char *bytes = bytes_of(icon_file);
  std::size_t count = read_u16_le(bytes + 4);
  std::string group(ICON_HEADER_BYTES + count * GROUP_ENTRY_BYTES, '\0');
  group.replace(0, ICON_HEADER_BYTES, icon_file.substr(0, ICON_HEADER_BYTES));
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char *entry = bytes + ICON_HEADER_BYTES + i * ICON_ENTRY_BYTES;
    std::uint32_t size = read_u32_le(entry + 8);
    std::uint32_t offset = read_u32_le(entry + 12);
    std::uint32_t name = static_cast<std::uint32_t>(i + 1);
    resources.push_back({RESOURCE_ICON, name, std::string(icon_file.substr(offset, size))});
    std::size_t at = ICON_HEADER_BYTES + i * GROUP_ENTRY_BYTES;
    group.replace(at, 12, icon_file.substr(ICON_HEADER_BYTES + i * ICON_ENTRY_BYTES, 12));
    put_u16(group, at + 12, name);
  }
  resources.push_back({RESOURCE_GROUP_ICON, 1, group});
}

// Why one image of an .ico file is neither a PNG nor a DIB that Windows
// can draw, as a phrase that follows "image N of the icon file"; the empty
// string when it is one. A PNG: its signature and a whole IHDR chunk of a
// non-empty image. A DIB: a BITMAPINFOHEADER (or a later version) of 1 to
// 256 pixels wide, twice the height (colours, then the mask) from 2 to 512
// rows, one plane, 1 to 32 bits per pixel uncompressed (or bit fields),
// and the palette and colour rows it calls for inside the image.
std::string check_icon_image(std::string_view image) {
  const unsigned char *bytes = bytes_of(image);
  if (image.size() >= PNG_SIGNATURE_BYTES && image.compare(0, PNG_SIGNATURE_BYTES, PNG_SIGNATURE) == 0) {
    if (image.size() < PNG_HEADER_END || read_u32_be(bytes + 8) != PNG_IHDR_LENGTH ||
        image.compare(12, 4, "IHDR") != 0 || read_u32_be(bytes + 16) == 0 || read_u32_be(bytes + 20) == 0) {
      return "is a PNG without a valid header";
    }
    return "";
  }
  if (image.size() < DIB_HEADER_BYTES) return "is neither a PNG nor a DIB (a bitmap with its header)";
  std::uint32_t header_bytes = read_u32_le(bytes);
  if (header_bytes != DIB_HEADER_BYTES && header_bytes != DIB_V4_HEADER_BYTES && header_bytes != DIB_V5_HEADER_BYTES) {
    return "is neither a PNG nor a DIB (a bitmap with its header)";
  }
  std::int32_t width = static_cast<std::int32_t>(read_u32_le(bytes + 4));
  std::int32_t height = static_cast<std::int32_t>(read_u32_le(bytes + 8));
  std::uint32_t planes = read_u16_le(bytes + 12);
  std::uint32_t bits = read_u16_le(bytes + 14);
  std::uint32_t compression = read_u32_le(bytes + 16);
  std::uint32_t colours_used = read_u32_le(bytes + 32);
  bool known_depth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (header_bytes > image.size() || width < 1 || width > MAX_DIB_PIXELS || height < 2 || height > 2 * MAX_DIB_PIXELS ||
      height % 2 != 0 || planes != 1 || !known_depth || (compression != DIB_RGB && compression != DIB_BITFIELDS)) {
    return "is a DIB without a valid header";
  }
  std::uint64_t palette = bits <= 8 ? (colours_used != 0 ? colours_used : 1u << bits) : 0;
  if (palette > (1u << bits) && bits <= 8) return "is a DIB without a valid header";
  std::uint64_t row_bytes = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  std::uint64_t needed = header_bytes + palette * 4 + row_bytes * static_cast<std::uint64_t>(height / 2);
  if (needed > image.size()) return "is a DIB cut short (its header calls for " + std::to_string(needed) + " bytes)";
  return "";
}

std::size_t round_up(std::size_t value, std::size_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// A directory of `count` entries at `at`, all with integer names.
void put_directory(std::string &out, std::size_t at, std::size_t count) {
  put_u16(out, at + 14, static_cast<std::uint32_t>(count));
}

void put_entry(std::string &out, std::size_t directory, std::size_t index, std::uint32_t name, std::uint32_t target) {
  std::size_t at = directory + DIRECTORY_BYTES + index * DIRECTORY_ENTRY_BYTES;
  put_u32(out, at, name);
  put_u32(out, at + 4, target);
}

}  // namespace

std::string check_icon_file(std::string_view icon_file) {
  const unsigned char *bytes = bytes_of(icon_file);
  if (icon_file.size() < ICON_HEADER_BYTES || read_u16_le(bytes) != 0 || read_u16_le(bytes + 2) != 1) {
    return "not an icon file (.ico)";
  }
  if (icon_file.size() > MAX_ICON_FILE_BYTES) {
    return "the icon file is larger than " + std::to_string(MAX_ICON_FILE_BYTES) + " bytes, more than any real icon";
  }
  std::size_t count = read_u16_le(bytes + 4);
  if (count == 0) return "the icon file holds no image";
  if (count > MAX_ICON_IMAGES) {
    return "the icon file holds " + std::to_string(count) + " images; a real icon holds at most " +
           std::to_string(MAX_ICON_IMAGES);
  }
  if (icon_file.size() < ICON_HEADER_BYTES + count * ICON_ENTRY_BYTES) return "the icon file is cut short";
  std::uint64_t image_bytes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char *entry = bytes + ICON_HEADER_BYTES + i * ICON_ENTRY_BYTES;
    std::uint64_t size = read_u32_le(entry + 8);
    std::uint64_t offset = read_u32_le(entry + 12);
    if (size == 0 || offset + size > icon_file.size()) {
      return "image " + std::to_string(i + 1) + " of the icon file lies outside it";
    }
    image_bytes += size;
    if (image_bytes > MAX_ICON_FILE_BYTES) {
      return "the icon file's images add up to more than " + std::to_string(MAX_ICON_FILE_BYTES) +
             " bytes, more than any real icon";
    }
    std::string problem = check_icon_image(icon_file.substr(offset, size));
    if (!problem.empty()) return "image " + std::to_string(i + 1) + " of the icon file " + problem;
  }
  return "";
}

std::string write_resource_section(const launcher_resources &inputs, std::uint32_t section_address) {
  std::vector<resource> resources;
  add_icon_resources(inputs.icon_file, resources);
  resources.push_back({RESOURCE_VERSION, 1, write_version_record(inputs.version)});
  resources.push_back({RESOURCE_MANIFEST, 1, std::string(inputs.manifest)});

  // Types in ascending order, each with its names in ascending order (the
  // list above is built that way).
  std::vector<std::uint32_t> types;
  for (const resource &r : resources) {
    if (types.empty() || types.back() != r.type) types.push_back(r.type);
  }
  std::size_t root_bytes = DIRECTORY_BYTES + types.size() * DIRECTORY_ENTRY_BYTES;
  std::size_t tree_bytes = root_bytes;
  for (std::uint32_t type : types) {
    std::size_t names = 0;
    for (const resource &r : resources) names += r.type == type ? 1 : 0;
    tree_bytes += DIRECTORY_BYTES + names * DIRECTORY_ENTRY_BYTES;
    tree_bytes += names * (DIRECTORY_BYTES + DIRECTORY_ENTRY_BYTES);
  }
  std::size_t data_entries = tree_bytes;
  std::size_t data_at = round_up(data_entries + resources.size() * DATA_ENTRY_BYTES, DATA_ALIGNMENT);
  std::vector<std::size_t> data_offsets;
  for (const resource &r : resources) {
    data_offsets.push_back(data_at);
    data_at = round_up(data_at + r.data.size(), DATA_ALIGNMENT);
  }
  std::string out(data_offsets.back() + resources.back().data.size(), '\0');
  if (out.size() > UINT32_MAX - section_address) throw std::length_error("the resources pass 4 GiB");

  // Depth first, as the linker writes it: each type's name directory, then
  // the language directory of each of its names.
  put_directory(out, 0, types.size());
  std::size_t next = root_bytes;
  std::size_t index = 0;
  for (std::size_t t = 0; t < types.size(); ++t) {
    std::size_t first = index;
    while (index < resources.size() && resources[index].type == types[t]) ++index;
    std::size_t names_directory = next;
    put_entry(out, 0, t, types[t], static_cast<std::uint32_t>(names_directory) | SUBDIRECTORY_BIT);
    put_directory(out, names_directory, index - first);
    next += DIRECTORY_BYTES + (index - first) * DIRECTORY_ENTRY_BYTES;
    for (std::size_t i = first; i < index; ++i) {
      put_entry(out, names_directory, i - first, resources[i].name, static_cast<std::uint32_t>(next) | SUBDIRECTORY_BIT);
      put_directory(out, next, 1);
      put_entry(out, next, 0, LANGUAGE_ENGLISH_US, static_cast<std::uint32_t>(data_entries + i * DATA_ENTRY_BYTES));
      next += DIRECTORY_BYTES + DIRECTORY_ENTRY_BYTES;
    }
  }
  for (std::size_t i = 0; i < resources.size(); ++i) {
    std::size_t entry = data_entries + i * DATA_ENTRY_BYTES;
    put_u32(out, entry, section_address + static_cast<std::uint32_t>(data_offsets[i]));
    put_u32(out, entry + 4, static_cast<std::uint32_t>(resources[i].data.size()));
    out.replace(data_offsets[i], resources[i].data.size(), resources[i].data);
  }
  return out;
}
