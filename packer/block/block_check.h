// Checks of an attached data block, as the launcher will meet it.
//
// The whole check: layout, a frame that decodes whole within the
// launcher's window limit (checksum verified when present), every record
// name one the launcher and Windows can honour, no two names for one
// Windows file, and at least one file record.
//
// The check of the block's start, which decodes no more than the first
// record: layout, the frame's header (window within the limit, no
// dictionary) and its extent, found by walking the frame's block headers
// without decoding them, and the first record's name and contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packer/block/block_reader.h"

// The most records, and bytes of record names (UTF-16, terminators not
// counted), that a block may hold. Real applications stay far below: a
// large one holds some 100,000 files, and each start of its launcher
// writes every one of them; 2^20 records of 64 units each on average
// still fit. A block that decodes to more (a few megabytes of frame can
// decode to millions of records) is refused with the limit it passed, so
// that no check keeps more than these bounds allow.
constexpr std::size_t MAX_BLOCK_RECORDS = 1u << 20;
constexpr std::uint64_t MAX_BLOCK_NAME_BYTES = 128u << 20;

// Counts the records and name bytes read so far; count_record throws
// block_error naming the limit that record `index` passes.
struct record_budget {
  std::size_t records = 0;
  std::uint64_t name_bytes = 0;
  void count_record(std::size_t index, const std::u16string &name);
};

struct block_summary {
  std::size_t block_size = 0;
  std::size_t frame_size = 0;
  std::uint64_t window_size = 0;
  bool has_checksum = false;
  std::size_t records = 0;
  std::uint64_t content_bytes = 0;  // the files' bytes, names and sizes not counted
  std::u16string main_module;       // the first record's name
};

// Decodes the whole block, once when no two names may be for one Windows
// file: the names are kept as hashes of their case-folded forms (and of
// their folders), and only names whose hashes meet are read again and
// compared exactly. Throws block_error (packer/block/block_reader.h)
// naming the first fault and, for a name, the record that carries it.
// `done` as for read_block_records, for each pass.
block_summary check_whole_block(std::string_view block, const block_bytes_done &done = {});

struct block_start {
  block_layout layout;
  std::u16string main_module;           // the first record's name
  std::string main_module_contents;
};

// Decodes the frame only up to the end of the first record. Refuses, with
// check_whole_block's messages, a bad layout, a frame header or extent the
// launcher cannot take, a first record that does not decode or whose name
// the launcher or Windows cannot honour, and a list without a file record.
// Not checked: anything after the first record (the other names and their
// collisions, the rest of the frame's data, the end record) and the
// content checksum. The launcher refuses a frame that does not decode or
// fails its checksum when it unpacks, but it writes whatever names it finds.
// `done` as for read_block_records.
block_start check_block_start(std::string_view block, const block_bytes_done &done = {});
