// Writes a launcher executable from a prebuilt launcher (a stub: the
// launcher's code, linked without block, build values or resources) by
// adding three sections after its last one:
//   .tavrin  the attached data block, read-only, VirtualSize its length
//   .tvinfo  the build information area (common/build_info_area.h)
//   .rsrc    icon group, version record and manifest
// Each starts at a multiple of the stub's file alignment and section
// alignment (both 4096, so the loader maps the block instead of reading
// it). The headers follow: section count, SizeOfImage,
// SizeOfInitializedData, the resource directory, and the checksum. The
// file ends with the last section: an Authenticode signer can append its
// certificate table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packer/image/launcher_resources.h"

// Why `stub` cannot serve, or the empty string: it must be an x86-64 PE32+
// program with 4096-byte file and section alignment, without resources or
// a certificate table, nothing after its last section, no section named as
// the three above, and room in its headers for three more section headers.
std::string check_launcher_stub(std::string_view stub);

// A written launcher in three pieces, in file order: the prebuilt launcher
// with its headers completed, the block as given (a view, not a copy), and
// the rest (the block's zero padding, the build information, the
// resources).
struct launcher_image {
  std::string head;
  std::string_view block;
  std::string tail;
};

// The launcher. The stub must pass check_launcher_stub, the block must not
// be empty and the icon file must pass check_icon_file. The same inputs
// give the same bytes. `block_sum`, when given, is add_to_pe_checksum(0,
// block), taken already (on another thread, while the block was checked).
launcher_image write_launcher_image(std::string_view stub, std::string_view block, std::string_view build_info,
                                    const launcher_resources &resources, const std::uint64_t *block_sum = nullptr);

// write_launcher_image for a block that is not in memory: its size and its
// part of the PE checksum stand for it, and `block` of the result is
// empty. The head and tail are those of write_launcher_image for a block
// of these bytes.
launcher_image write_launcher_image_around(std::string_view stub, std::uint64_t block_size, std::uint64_t block_sum,
                                           std::string_view build_info, const launcher_resources &resources);

// The three pieces in one buffer.
std::string join_launcher_image(const launcher_image &image);

// The PE checksum, piece by piece: add_to_pe_checksum for each piece of
// the file in order (each starting at an even file offset, the checksum
// field holding 0), then finish_pe_checksum with the file's size.
std::uint64_t add_to_pe_checksum(std::uint64_t sum, std::string_view bytes_at_even_offset);
std::uint32_t finish_pe_checksum(std::uint64_t sum, std::uint64_t file_size);

// add_to_pe_checksum over bytes that come in pieces of any length, the
// first at an even file offset: a piece's last odd byte waits for the
// next. finish_pe_checksum_pieces gives the sum of all the bytes.
struct pe_checksum_pieces {
  std::uint64_t sum = 0;
  bool has_odd_byte = false;
  unsigned char odd_byte = 0;
};
void add_pe_checksum_piece(pe_checksum_pieces &pieces, const char *data, std::size_t size);
std::uint64_t finish_pe_checksum_pieces(const pe_checksum_pieces &pieces);
