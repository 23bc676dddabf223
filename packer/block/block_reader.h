// Reads attached data blocks: checks the layout around the frame, decodes
// the frame as the launcher would (window of at most 2^27 bytes, checksum
// verified when present) and walks the record list. Every malformation is
// reported by throwing block_error with a message naming what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class block_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct block_layout {
  std::size_t frame_offset = 0;  // always 3: right after the header
  std::size_t frame_size = 0;
  std::size_t padding_size = 0;
  std::uint64_t trailing_length = 0;
  std::uint64_t window_size = 0;  // bytes the decoder must keep
  bool has_checksum = false;      // the frame carries a content checksum
};

// Told, when given, that the block's bytes in [begin, end) are not needed
// for now: a caller that maps the block may let their pages go, so that a
// pass over a large block keeps little of it resident. A later pass reads
// them again.
using block_bytes_done = std::function<void(std::size_t begin, std::size_t end)>;

// Checks header, frame extent, padding (zero, fewer than 8 bytes) and the
// trailing length (equal to its own offset, a multiple of 8) without
// decoding the frame's content. With `done`, the frame's block headers
// are walked here rather than by zstd, telling `done` of the bytes passed.
block_layout check_block_layout(std::string_view block, const block_bytes_done &done = {});

// Called for each file record in list order. `begin` gets the name and
// size; `contents` then gets the contents in chunks (it may be left empty
// to skip them); `end` follows once all `size` bytes were read. A record
// whose contents run past the list gets no `end`.
struct record_visitor {
  std::function<void(const std::u16string &name, std::uint64_t size)> begin;
  std::function<void(const char *data, std::size_t size)> contents;
  std::function<void()> end;
};

// Checks the layout, then decodes the whole record list, calling the
// visitor. Throws block_error at the first malformation: a bad layout, a
// frame that does not decode, a list that ends inside a record, a name of
// more than 1023 units, no end record, or data after the end record.
void read_block_records(std::string_view block, const record_visitor &visitor, const block_bytes_done &done = {});

// read_block_records that stops once the first record was read whole: the
// frame is decoded only that far (and to its end when the list holds no
// record). Refuses what read_block_records refuses up to there. Returns
// the layout it checked.
block_layout read_first_block_record(std::string_view block, const record_visitor &visitor,
                                     const block_bytes_done &done = {});

struct block_record {
  std::u16string name;
  std::string contents;
};

// read_block_records into memory.
std::vector<block_record> read_block(std::string_view block);
