#include "packer/image/launcher_writer.h"

#include <cstring>
#include <stdexcept>

#include "common/build_info_area.h"
#include "common/byte_writer.h"
#include "common/pe_image.h"

namespace {

constexpr std::uint32_t REQUIRED_ALIGNMENT = 4096;
constexpr std::size_t ADDED_SECTIONS = 3;
constexpr char RESOURCE_SECTION_NAME[] = ".rsrc";
constexpr std::uint32_t READ_ONLY_DATA = SECTION_INITIALIZED_DATA | SECTION_READ;

pe_view view_of(std::string_view image) {
  return {reinterpret_cast<const unsigned char *>(image.data()), image.size(), /*mapped=*/false};
}

std::uint64_t round_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// The end of the stub's last section in memory and in the file.
void find_section_ends(pe_view view, const pe_headers &headers, std::uint64_t *virtual_end, std::uint64_t *raw_end) {
  *virtual_end = headers.size_of_headers;
  *raw_end = headers.size_of_headers;
  for (std::size_t i = 0; i < headers.section_count; ++i) {
    pe_section section = read_pe_section(view, headers, i);
    std::uint64_t extent = section.virtual_size != 0 ? section.virtual_size : section.raw_size;
    if (section.virtual_address + extent > *virtual_end) *virtual_end = section.virtual_address + extent;
    if (section.raw_size != 0 && section.raw_offset + static_cast<std::uint64_t>(section.raw_size) > *raw_end) {
      *raw_end = section.raw_offset + static_cast<std::uint64_t>(section.raw_size);
    }
  }
}

bool is_added_section_name(const char *name) {
  return std::strcmp(name, BLOCK_SECTION_NAME) == 0 || std::strcmp(name, BUILD_INFO_SECTION_NAME) == 0 ||
         std::strcmp(name, RESOURCE_SECTION_NAME) == 0;
}

// The checksum's little-endian read of a word: on a little-endian host
// one copy of the eight bytes (a single load), since GCC vectorizes the
// loop over a byte-by-byte assembly so badly that summing took as long as
// writing the bytes.
inline std::uint64_t load_u64_le(const unsigned char *bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
#else
  return read_u64_le(bytes);
#endif
}

// A section's name, size and bytes (none for the block, which the caller
// writes).
struct added_section {
  const char *name;
  std::uint64_t size;
  std::string_view data;
};

}  // namespace

std::string check_launcher_stub(std::string_view stub) {
  pe_view view = view_of(stub);
  pe_headers headers;
  if (!read_pe_headers(view, &headers)) return "not a Windows executable";
  if (headers.machine != PE_MACHINE_AMD64 || headers.optional_magic != PE_OPTIONAL_MAGIC_PE32_PLUS) {
    return "not an x86-64 (PE32+) executable";
  }
  if ((headers.characteristics & PE_CHARACTERISTIC_DLL) != 0) return "a DLL, not a program";
  if (headers.nt_headers_offset % 8 != 0) return "PE headers not at a multiple of 8 bytes";
  if (headers.file_alignment != REQUIRED_ALIGNMENT || headers.section_alignment != REQUIRED_ALIGNMENT) {
    return "file or section alignment other than 4096";
  }
  std::uint32_t address = 0;
  std::uint32_t size = 0;
  read_pe_directory(view, headers, PE_DIRECTORY_RESOURCE, &address, &size);
  if (address != 0 || size != 0) return "it has resources already";
  read_pe_directory(view, headers, PE_DIRECTORY_CERTIFICATE, &address, &size);
  if (address != 0 || size != 0) return "it is signed";
  if (headers.directory_count <= PE_DIRECTORY_CERTIFICATE) return "too few data directories";
  for (std::size_t i = 0; i < headers.section_count; ++i) {
    if (is_added_section_name(read_pe_section(view, headers, i).name)) return "it has such sections already";
  }
  std::uint64_t virtual_end = 0;
  std::uint64_t raw_end = 0;
  find_section_ends(view, headers, &virtual_end, &raw_end);
  if (raw_end != stub.size() || stub.size() % REQUIRED_ALIGNMENT != 0) return "data after its last section";
  std::size_t table_end = headers.section_table_offset + headers.section_count * SECTION_HEADER_BYTES;
  std::size_t room_end = table_end + ADDED_SECTIONS * SECTION_HEADER_BYTES;
  if (room_end > headers.size_of_headers || room_end > stub.size()) return "no room for three more section headers";
  for (std::size_t at = table_end; at < room_end; ++at) {
    if (stub[at] != '\0') return "no room for three more section headers";
  }
  return "";
}

launcher_image write_launcher_image(std::string_view stub, std::string_view block, std::string_view build_info,
                                    const launcher_resources &resources, const std::uint64_t *block_sum) {
  std::uint64_t sum = block_sum != nullptr ? *block_sum : add_to_pe_checksum(0, block);
  launcher_image image = write_launcher_image_around(stub, block.size(), sum, build_info, resources);
  image.block = block;
  return image;
}

launcher_image write_launcher_image_around(std::string_view stub, std::uint64_t block_size, std::uint64_t block_sum,
                                           std::string_view build_info, const launcher_resources &resources) {
  std::string problem = check_launcher_stub(stub);
  if (!problem.empty()) throw std::runtime_error("the prebuilt launcher is unusable: " + problem);
  if (block_size == 0) throw std::runtime_error("the block is empty");
  pe_view view = view_of(stub);
  pe_headers headers;
  read_pe_headers(view, &headers);
  std::uint64_t virtual_end = 0;
  std::uint64_t raw_end = 0;
  find_section_ends(view, headers, &virtual_end, &raw_end);

  std::uint64_t resource_address = round_up(virtual_end, REQUIRED_ALIGNMENT);
  resource_address += round_up(block_size, REQUIRED_ALIGNMENT) + round_up(build_info.size(), REQUIRED_ALIGNMENT);
  if (resource_address > UINT32_MAX) throw std::runtime_error("the block is too large for a Windows executable");
  std::string resource_section = write_resource_section(resources, static_cast<std::uint32_t>(resource_address));
  const added_section added[ADDED_SECTIONS] = {{BLOCK_SECTION_NAME, block_size, {}},
                                                {BUILD_INFO_SECTION_NAME, build_info.size(), build_info},
                                                {RESOURCE_SECTION_NAME, resource_section.size(), resource_section}};
  std::uint64_t image_end = round_up(virtual_end, REQUIRED_ALIGNMENT);
  std::uint64_t file_end = stub.size();
  for (const added_section &section : added) {
    image_end += round_up(section.size, REQUIRED_ALIGNMENT);
    file_end += round_up(section.size, REQUIRED_ALIGNMENT);
  }
  if (image_end > UINT32_MAX || file_end > UINT32_MAX) {
    throw std::runtime_error("the block is too large for a Windows executable");
  }

  // The stub, the block and the rest follow one another; the block is
  // not among them.
  launcher_image image;
  image.head = std::string(stub);
  std::size_t header = headers.section_table_offset + headers.section_count * SECTION_HEADER_BYTES;
  std::uint32_t address = static_cast<std::uint32_t>(round_up(virtual_end, REQUIRED_ALIGNMENT));
  std::uint32_t file_offset = static_cast<std::uint32_t>(stub.size());
  std::uint32_t added_raw_bytes = 0;
  for (const added_section &section : added) {
    std::uint32_t raw_size = static_cast<std::uint32_t>(round_up(section.size, REQUIRED_ALIGNMENT));
    std::memcpy(&image.head[header], section.name, std::strlen(section.name));
    put_u32(image.head, header + 8, static_cast<std::uint32_t>(section.size));
    put_u32(image.head, header + 12, address);
    put_u32(image.head, header + 16, raw_size);
    put_u32(image.head, header + 20, file_offset);
    put_u32(image.head, header + 36, READ_ONLY_DATA);
    image.tail.append(section.data);
    image.tail.append(raw_size - section.size, '\0');
    header += SECTION_HEADER_BYTES;
    address += raw_size;
    file_offset += raw_size;
    added_raw_bytes += raw_size;
  }

  std::size_t optional = headers.optional_header_offset;
  std::size_t file_header = headers.nt_headers_offset + 4;
  put_u16(image.head, file_header + 2, headers.section_count + static_cast<std::uint32_t>(ADDED_SECTIONS));
  std::uint32_t initialized = read_u32_le(view.bytes + optional + OPTIONAL_SIZE_OF_INITIALIZED_DATA);
  put_u32(image.head, optional + OPTIONAL_SIZE_OF_INITIALIZED_DATA, initialized + added_raw_bytes);
  put_u32(image.head, optional + OPTIONAL_SIZE_OF_IMAGE, address);
  std::size_t resource_directory = optional + OPTIONAL_DIRECTORIES + PE_DIRECTORY_RESOURCE * 8;
  put_u32(image.head, resource_directory, static_cast<std::uint32_t>(resource_address));
  put_u32(image.head, resource_directory + 4, static_cast<std::uint32_t>(resource_section.size()));
  put_u32(image.head, optional + OPTIONAL_CHECKSUM, 0);
  // The block's padding is zeros: the rest is summed from its first
  // page-aligned byte, so that every piece starts at an even file offset.
  std::size_t padding = static_cast<std::size_t>(round_up(block_size, REQUIRED_ALIGNMENT) - block_size);
  std::uint64_t sum = add_to_pe_checksum(0, image.head);
  // The sum is a plain addition until it is finished: a block summed
  // apart adds the same.
  sum += block_sum;
  sum = add_to_pe_checksum(sum, std::string_view(image.tail).substr(padding));
  put_u32(image.head, optional + OPTIONAL_CHECKSUM, finish_pe_checksum(sum, file_end));
  return image;
}

std::string join_launcher_image(const launcher_image &image) {
  std::string joined;
  joined.reserve(image.head.size() + image.block.size() + image.tail.size());
  joined.append(image.head);
  joined.append(image.block);
  joined.append(image.tail);
  return joined;
}

std::uint64_t add_to_pe_checksum(std::uint64_t sum, std::string_view bytes_at_even_offset) {
  // The PE checksum sums the file's 16-bit little-endian words (a last odd
  // byte as a word of its own). Since 2^16 leaves 1 modulo 0xFFFF, 32 bits
  // add the same as their two 16-bit halves once the carries are folded:
  // the sum is taken 8 bytes at a time.
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(bytes_at_even_offset.data());
  std::size_t size = bytes_at_even_offset.size();
  std::size_t whole = size - size % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    std::uint64_t word = load_u64_le(bytes + at);
    sum += (word & 0xFFFFFFFF) + (word >> 32);
  }
  for (std::size_t at = whole; at < size; at += 2) sum += bytes[at] | (at + 1 < size ? bytes[at + 1] << 8 : 0);
  return sum;
}

std::uint32_t finish_pe_checksum(std::uint64_t sum, std::uint64_t file_size) {
  while (sum >> 16 != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + file_size);
}

void add_pe_checksum_piece(pe_checksum_pieces &pieces, const char *data, std::size_t size) {
  if (size == 0) return;
  if (pieces.has_odd_byte) {
    pieces.sum += pieces.odd_byte | static_cast<unsigned>(static_cast<unsigned char>(data[0])) << 8;
    pieces.has_odd_byte = false;
    ++data;
    --size;
  }
  if (size % 2 != 0) {
    pieces.odd_byte = static_cast<unsigned char>(data[size - 1]);
    pieces.has_odd_byte = true;
    --size;
  }
  pieces.sum = add_to_pe_checksum(pieces.sum, std::string_view(data, size));
}

std::uint64_t finish_pe_checksum_pieces(const pe_checksum_pieces &pieces) {
  return pieces.sum + (pieces.has_odd_byte ? pieces.odd_byte : 0);
}
