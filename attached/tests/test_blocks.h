// Record lists and attached data blocks made inside a Windows test with
// libzstd, and a reader opened over them.
#pragma once

#include <stdint.h>

#include <string>

// Appends a file record: the name's UTF-16LE units, a 0 unit, the size as
// 64-bit little-endian, the contents.
void append_record(std::string &list, const std::wstring &name, const std::string &contents);

// Appends a name and a size field but no contents (for damaged lists).
void append_name_and_size(std::string &list, const std::wstring &name, uint64_t size);

// Appends the end record (one 0 unit).
void append_end_record(std::string &list);

struct frame_options {
  int level = 3;
  int window_log = 0;  // 0: the level's default
  bool checksum = true;
  bool content_size = false;  // the shipped frames carry none
};

// One Zstandard frame holding the list.
std::string compress_frame(const std::string &list, const frame_options &options);

// 'K' 'A' 'Y', the frame, zero padding to a multiple of 8, the trailing
// length (the bytes in front of it).
std::string assemble_test_block(const std::string &frame);

// Points the reader at a copy of block (kept until the next call), tests
// the header and opens the reader. The caller closes it unless a parent
// walk does.
void open_test_block(const std::string &block);

// The whole contents of a block file crafted at build time, found beside
// the test programs (fixtures\attached_NAME.block).
std::string read_crafted_block(const std::wstring &name);

// Deterministic bytes: a mix of pseudo-random bytes, runs and repeated
// text, so that frames hold compressed, raw and RLE blocks.
std::string make_contents(uint32_t seed, size_t size);
