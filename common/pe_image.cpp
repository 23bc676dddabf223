/*
 * Parses PE headers and resolves virtual addresses to offsets in a byte view, for both file bytes
 * and mapped images. read_pe_headers comes first: its result tells the other functions where the
 * section table and directories lie, and they do not check those places again. Addresses go
 * through locate_in_section, the one place where the two kinds of view differ. The export lookup
 * is built on top of these steps.
 */
#include "common/pe_image.h"

#include <string.h>

namespace {

// The largest export name count looked at: far above any real DLL's, and a
// bound on the walk through a damaged table.
constexpr uint32_t MAX_EXPORT_NAMES = 1u << 20;

// Subtracting after the first test avoids the wrap that offset + size could have. For a view of
// 100 bytes, offset 90 and size 20 fail because only 10 bytes are left.
bool fits(size_t view_size, size_t offset, size_t size) { return offset <= view_size && size <= view_size - offset; }

// The view offset of a virtual address range inside one section.
bool locate_in_section(pe_view view, const pe_section &section, uint32_t address, size_t size, size_t *offset) {
  // 64-bit sums keep a section near the top of the 32-bit address range from wrapping round to a
  // small end.
  uint64_t start = section.virtual_address;
  uint64_t extent = section.virtual_size;
  // A file stores only raw_size bytes of a section; the loader supplies the zeros after them. An
  // address in that tail resolves in a mapped view but not in a file view.
  if (!view.mapped && section.raw_size < extent) extent = section.raw_size;
  if (address < start || static_cast<uint64_t>(address) + size > start + extent) return false;
  // For a section at address 0x2000 with raw offset 0x600, address 0x2010 gives 0x610 in a file
  // and stays 0x2010 when mapped.
  uint64_t at = view.mapped ? address : section.raw_offset + (static_cast<uint64_t>(address) - start);
  if (at > view.size || !fits(view.size, static_cast<size_t>(at), size)) return false;
  *offset = static_cast<size_t>(at);
  return true;
}

// The NUL-terminated name at `offset` equals `name`.
bool name_at_equals(pe_view view, size_t offset, const char *name) {
  size_t length = strlen(name);
  // The extra byte is the NUL, whose test below keeps "run_code2" from matching "run_code".
  if (!fits(view.size, offset, length + 1)) return false;
  return memcmp(view.bytes + offset, name, length) == 0 && view.bytes[offset + length] == 0;
}

}  // namespace

uint16_t read_u16_le(const unsigned char *bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

uint32_t read_u32_le(const unsigned char *bytes) {
  // Each byte is widened to unsigned before its shift, since a high byte of 0x80 or more would
  // reach the sign bit of an int.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t read_u64_le(const unsigned char *bytes) {
  return static_cast<uint64_t>(read_u32_le(bytes)) | static_cast<uint64_t>(read_u32_le(bytes + 4)) << 32;
}

bool read_pe_headers(pe_view view, pe_headers *headers) {
  memset(headers, 0, sizeof *headers);
  if (!fits(view.size, 0, DOS_HEADER_BYTES) || view.bytes[0] != 'M' || view.bytes[1] != 'Z') return false;
  size_t nt = read_u32_le(view.bytes + DOS_NT_HEADERS_OFFSET);
  // The last 2 bytes cover the optional header's magic, which is read below before the section
  // table is checked.
  if (!fits(view.size, nt, 4 + FILE_HEADER_BYTES + 2) || memcmp(view.bytes + nt, "PE\0\0", 4) != 0) return false;
  const unsigned char *file_header = view.bytes + nt + 4;
  headers->nt_headers_offset = nt;
  headers->machine = read_u16_le(file_header);
  headers->section_count = read_u16_le(file_header + 2);
  size_t optional_size = read_u16_le(file_header + 16);
  headers->characteristics = read_u16_le(file_header + 18);
  headers->optional_header_offset = nt + 4 + FILE_HEADER_BYTES;
  headers->optional_magic = read_u16_le(view.bytes + headers->optional_header_offset);
  // The table's place follows from the optional header size the image states, not from a constant.
  headers->section_table_offset = headers->optional_header_offset + optional_size;
  // The optional header ends where this table starts, so this check also covers the optional
  // header reads further down.
  if (!fits(view.size, headers->section_table_offset,
            static_cast<size_t>(headers->section_count) * SECTION_HEADER_BYTES)) {
    return false;
  }
  // Other images succeed with the remaining fields still 0 from the memset; the caller has to look
  // at optional_magic before using them.
  if (headers->optional_magic != PE_OPTIONAL_MAGIC_PE32_PLUS) return true;
  if (optional_size < OPTIONAL_DIRECTORIES) return false;
  const unsigned char *optional = view.bytes + headers->optional_header_offset;
  headers->section_alignment = read_u32_le(optional + OPTIONAL_SECTION_ALIGNMENT);
  headers->file_alignment = read_u32_le(optional + OPTIONAL_FILE_ALIGNMENT);
  headers->size_of_image = read_u32_le(optional + OPTIONAL_SIZE_OF_IMAGE);
  headers->size_of_headers = read_u32_le(optional + OPTIONAL_SIZE_OF_HEADERS);
  headers->subsystem = read_u16_le(optional + OPTIONAL_SUBSYSTEM);
  uint32_t directories = read_u32_le(optional + OPTIONAL_DIRECTORY_COUNT);
  // The stated count is capped by the space present: an optional header of 240 bytes has room for
  // (240 - 112) / 8 = 16 directories.
  uint32_t room = static_cast<uint32_t>((optional_size - OPTIONAL_DIRECTORIES) / 8);
  headers->directory_count = directories < room ? directories : room;
  return true;
}

pe_section read_pe_section(pe_view view, const pe_headers &headers, size_t index) {
  const unsigned char *entry = view.bytes + headers.section_table_offset + index * SECTION_HEADER_BYTES;
  pe_section section;
  memcpy(section.name, entry, SECTION_NAME_BYTES);
  // A name that uses all 8 bytes has no NUL in the section table, so one is added here.
  section.name[SECTION_NAME_BYTES] = '\0';
  section.virtual_size = read_u32_le(entry + 8);
  section.virtual_address = read_u32_le(entry + 12);
  section.raw_size = read_u32_le(entry + 16);
  section.raw_offset = read_u32_le(entry + 20);
  section.characteristics = read_u32_le(entry + 36);
  return section;
}

bool find_pe_section(pe_view view, const pe_headers &headers, const char *name, const unsigned char **data,
                     size_t *size) {
  for (size_t i = 0; i < headers.section_count; ++i) {
    pe_section section = read_pe_section(view, headers, i);
    if (strncmp(section.name, name, SECTION_NAME_BYTES) != 0) continue;
    size_t offset = 0;
    // The first section with a matching name decides; later ones are not tried. In a file view
    // this fails when virtual_size is larger than raw_size.
    if (!locate_in_section(view, section, section.virtual_address, section.virtual_size, &offset)) return false;
    *data = view.bytes + offset;
    *size = section.virtual_size;
    return true;
  }
  return false;
}

void read_pe_directory(pe_view view, const pe_headers &headers, size_t index, uint32_t *address, uint32_t *size) {
  *address = 0;
  *size = 0;
  if (headers.optional_magic != PE_OPTIONAL_MAGIC_PE32_PLUS || index >= headers.directory_count) return;
  const unsigned char *entry = view.bytes + headers.optional_header_offset + OPTIONAL_DIRECTORIES + index * 8;
  *address = read_u32_le(entry);
  *size = read_u32_le(entry + 4);
}

bool locate_pe_range(pe_view view, const pe_headers &headers, uint32_t address, size_t size, size_t *offset) {
  // Only sections are searched, so an address within the image's headers is not found.
  for (size_t i = 0; i < headers.section_count; ++i) {
    if (locate_in_section(view, read_pe_section(view, headers, i), address, size, offset)) return true;
  }
  return false;
}

bool pe_exports_name(pe_view view, const pe_headers &headers, const char *name) {
  uint32_t address = 0;
  uint32_t size = 0;
  read_pe_directory(view, headers, PE_DIRECTORY_EXPORT, &address, &size);
  size_t directory = 0;
  // 40 bytes is the fixed size of an export directory, which covers the reads at 24 and 32 below.
  if (address == 0 || !locate_pe_range(view, headers, address, 40, &directory)) return false;
  uint32_t name_count = read_u32_le(view.bytes + directory + 24);
  uint32_t names_address = read_u32_le(view.bytes + directory + 32);
  // This bound also keeps name_count * 4 within 32 bits: at most 4 MiB.
  if (name_count > MAX_EXPORT_NAMES) return false;
  size_t names = 0;
  if (name_count == 0 || !locate_pe_range(view, headers, names_address, name_count * 4u, &names)) return false;
  for (uint32_t i = 0; i < name_count; ++i) {
    size_t name_offset = 0;
    uint32_t name_address = read_u32_le(view.bytes + names + i * 4u);
    // The name's length is unknown, so only its first byte is located; name_at_equals then checks
    // the rest against the view. An entry that cannot be located is skipped and the search goes
    // on.
    if (locate_pe_range(view, headers, name_address, 1, &name_offset) && name_at_equals(view, name_offset, name)) {
      return true;
    }
  }
  return false;
}
