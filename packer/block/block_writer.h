// Writes attached data blocks: the record list, its Zstandard frame, and
// the block around it ('K' 'A' 'Y', frame, zero padding to a multiple of 8,
// trailing length). Also used by the tool that crafts test fixtures, so the
// record helpers take names and contents as they are, unchecked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "packer/block/block_format.h"

struct pack_settings {
  int level = 19;
  int window_log = 0;  // 0: the level's default
  bool long_distance = false;
  // Worker threads. The output does not depend on this number: compression
  // always runs on zstd's multi-threaded engine (0 means one worker), whose
  // frames are the same whatever the worker count.
  int threads = 0;
  bool checksum = true;
};

// Appends one file record: the name's UTF-16LE units and a 0 unit, the
// size as 64-bit LE, the contents. No validation of the name.
void append_file_record(std::string &list, const std::u16string &name, const std::string &contents);

// Appends the end record (one 0 unit).
void append_end_record(std::string &list);

// Compresses the record list into exactly one Zstandard frame, without a
// dictionary. Throws std::runtime_error for settings the launcher could not
// decode (window_log above MAX_WINDOW_LOG) or that zstd refuses, and when
// compression fails. `progress`, when set, is called now and then with the
// bytes of `list` compressed so far and the total; the frame is the same
// with or without it.
using compress_progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
std::string compress_record_list(const std::string &list, const pack_settings &settings,
                                 const compress_progress &progress = {});

// Gives the record list piece by piece: fills up to `size` bytes at `data`
// and returns how many, fewer only at the list's end.
using record_list_input = std::function<std::size_t(char *data, std::size_t size)>;
// Takes the block's bytes in order.
using block_output = std::function<void(const char *data, std::size_t size)>;

// Writes the block of the `list_size`-byte record list that `input` gives
// (header, frame, padding, trailing length) to `output`, compressing as it
// reads: what it holds in memory is zstd's window and buffers, one input
// and one output buffer, whatever the list's size. The bytes are those of
// assemble_block(compress_record_list(list, settings)) for the whole list.
// Throws as compress_record_list does, and when `input` ends before or
// goes on after `list_size` bytes. Returns the block's size.
std::uint64_t write_block_stream(std::uint64_t list_size, const record_list_input &input, const block_output &output,
                                 const pack_settings &settings, const compress_progress &progress = {});

// Returns header + frame + zero padding + trailing length. The frame is
// taken as it is (test fixtures pass damaged ones).
std::string assemble_block(const std::string &frame);

// Appends `value` as 8 bytes, least significant first.
void append_u64_le(std::string &out, std::uint64_t value);
