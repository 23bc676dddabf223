// Reads the headers and the section table of a 64-bit Windows executable or
// DLL held in memory: either a file's bytes or an image mapped by the
// loader. Plain reads over a byte view, no allocation, every offset checked
// against the view's size; numbers are assembled from their bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr uint16_t PE_MACHINE_AMD64 = 0x8664;
constexpr uint16_t PE_MACHINE_I386 = 0x14C;
constexpr uint16_t PE_MACHINE_ARM64 = 0xAA64;
constexpr uint16_t PE_OPTIONAL_MAGIC_PE32 = 0x10B;
constexpr uint16_t PE_OPTIONAL_MAGIC_PE32_PLUS = 0x20B;
constexpr uint16_t PE_CHARACTERISTIC_EXECUTABLE = 0x0002;
constexpr uint16_t PE_CHARACTERISTIC_DLL = 0x2000;
constexpr uint16_t PE_SUBSYSTEM_GUI = 2;
constexpr uint16_t PE_SUBSYSTEM_CONSOLE = 3;

// Data directory indexes.
constexpr size_t PE_DIRECTORY_EXPORT = 0;
constexpr size_t PE_DIRECTORY_RESOURCE = 2;
constexpr size_t PE_DIRECTORY_CERTIFICATE = 4;
constexpr size_t PE_DIRECTORY_COUNT = 16;

// Offsets in the headers of a PE32+ image.
constexpr size_t DOS_HEADER_BYTES = 64;
constexpr size_t DOS_NT_HEADERS_OFFSET = 0x3C;  // e_lfanew
constexpr size_t FILE_HEADER_BYTES = 20;        // after the 4-byte "PE\0\0"
constexpr size_t OPTIONAL_HEADER_PLUS_BYTES = 112 + 8 * PE_DIRECTORY_COUNT;
constexpr size_t SECTION_HEADER_BYTES = 40;
constexpr size_t SECTION_NAME_BYTES = 8;
// Within the PE32+ optional header.
constexpr size_t OPTIONAL_SIZE_OF_CODE = 4;
constexpr size_t OPTIONAL_SIZE_OF_INITIALIZED_DATA = 8;
constexpr size_t OPTIONAL_SECTION_ALIGNMENT = 32;
constexpr size_t OPTIONAL_FILE_ALIGNMENT = 36;
constexpr size_t OPTIONAL_SIZE_OF_IMAGE = 56;
constexpr size_t OPTIONAL_SIZE_OF_HEADERS = 60;
constexpr size_t OPTIONAL_CHECKSUM = 64;
constexpr size_t OPTIONAL_SUBSYSTEM = 68;
constexpr size_t OPTIONAL_STACK_RESERVE = 72;
constexpr size_t OPTIONAL_DIRECTORY_COUNT = 108;
constexpr size_t OPTIONAL_DIRECTORIES = 112;

// Section characteristics.
constexpr uint32_t SECTION_CODE = 0x00000020;
constexpr uint32_t SECTION_INITIALIZED_DATA = 0x00000040;
constexpr uint32_t SECTION_UNINITIALIZED_DATA = 0x00000080;
constexpr uint32_t SECTION_READ = 0x40000000;

// A byte view of an image. `mapped` says how its sections are addressed:
// by their virtual address (an image the loader mapped) or by their offset
// in the file (a file's bytes).
struct pe_view {
  const unsigned char *bytes;
  size_t size;
  bool mapped;
};

// What read_pe_headers found. Offsets are from the view's start.
struct pe_headers {
  uint16_t machine;
  uint16_t characteristics;
  uint16_t optional_magic;
  uint16_t subsystem;
  uint16_t section_count;
  size_t nt_headers_offset;
  size_t optional_header_offset;
  size_t section_table_offset;
  uint32_t size_of_image;
  uint32_t size_of_headers;
  uint32_t section_alignment;
  uint32_t file_alignment;
  uint32_t directory_count;
};

struct pe_section {
  char name[SECTION_NAME_BYTES + 1];  // NUL-terminated
  uint32_t virtual_size;
  uint32_t virtual_address;
  uint32_t raw_size;
  uint32_t raw_offset;
  uint32_t characteristics;
};

uint16_t read_u16_le(const unsigned char *bytes);
uint32_t read_u32_le(const unsigned char *bytes);
uint64_t read_u64_le(const unsigned char *bytes);

// Reads the DOS stub's pointer, the file header and, for a PE32+ image, the
// optional header's fields above. False when the view is no PE image or
// the section table does not fit in it. A PE32 (32-bit) image is read up to
// its optional header's magic: the caller tells it by optional_magic.
bool read_pe_headers(pe_view view, pe_headers *headers);

// The section table's entry `index` (< headers.section_count).
pe_section read_pe_section(pe_view view, const pe_headers &headers, size_t index);

// Finds the first section named `name` (at most 8 characters) whose
// contents lie within the view, and returns them: virtual_size bytes
// (within a file view also no more than its raw bytes). False when there
// is none or it lies outside the view.
bool find_pe_section(pe_view view, const pe_headers &headers, const char *name, const unsigned char **data,
                     size_t *size);

// The data directory `index`: its virtual address and size; both 0 when
// the image has fewer directories.
void read_pe_directory(pe_view view, const pe_headers &headers, size_t index, uint32_t *address, uint32_t *size);

// The view offset of `size` bytes at the virtual address `address`; false
// when they do not lie within one section and the view.
bool locate_pe_range(pe_view view, const pe_headers &headers, uint32_t address, size_t size, size_t *offset);

// True when the export directory names `name`. False also for an image
// without exports, or whose export table does not lie within the view.
bool pe_exports_name(pe_view view, const pe_headers &headers, const char *name);
