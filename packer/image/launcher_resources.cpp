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
  std::size_t count = read_u16_le(bytes + 4);
  if (count == 0) return "the icon file holds no image";
  if (icon_file.size() < ICON_HEADER_BYTES + count * ICON_ENTRY_BYTES) return "the icon file is cut short";
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char *entry = bytes + ICON_HEADER_BYTES + i * ICON_ENTRY_BYTES;
    std::uint64_t size = read_u32_le(entry + 8);
    std::uint64_t offset = read_u32_le(entry + 12);
    if (size == 0 || offset + size > icon_file.size()) {
      return "image " + std::to_string(i + 1) + " of the icon file lies outside it";
    }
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
