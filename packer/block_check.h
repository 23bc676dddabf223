// The whole check of an attached data block, as the launcher will meet it:
// layout, a frame that decodes whole within the launcher's window limit
// (checksum verified when present), every record name one the launcher and
// Windows can honour, no two names for one Windows file, and at least one
// file record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct block_summary {
  std::size_t block_size = 0;
  std::size_t frame_size = 0;
  std::uint64_t window_size = 0;
  bool has_checksum = false;
  std::size_t records = 0;
  std::uint64_t content_bytes = 0;  // the files' bytes, names and sizes not counted
  std::u16string main_module;       // the first record's name
};

// Decodes the whole block once. Throws block_error (packer/block_reader.h)
// naming the first fault and, for a name, the record that carries it.
block_summary check_whole_block(std::string_view block);
