#include "packer/block/block_reader.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_frameHeaderSize
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

#include "packer/block/block_format.h"
#include "packer/block/record_names.h"
#include "packer/host/shown_text.h"

namespace {

constexpr unsigned char FRAME_MAGIC[4] = {0x28, 0xB5, 0x2F, 0xFD};
// Decoded bytes requested from zstd at a time.
constexpr std::size_t DECODE_CHUNK_BYTES = 128 * 1024;
// Decoded input is told done in steps of this many bytes.
constexpr std::size_t DONE_STEP_BYTES = 4u << 20;

std::uint64_t read_u64_le(const unsigned char *bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

std::string hex_byte(unsigned char byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(byte));
  return text;
}

struct frame_header {
  std::uint64_t window_size = 0;
  bool has_dictionary = false;
  bool has_checksum = false;
};

// Reads the window size and dictionary flag of a Zstandard frame header
// (RFC 8878, 3.1.1.1). `frame` holds a whole frame, so the header fits.
frame_header parse_frame_header(std::string_view frame) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(frame.data());
  unsigned descriptor = bytes[4];
  bool single_segment = (descriptor & 0x20) != 0;
  unsigned content_size_flag = descriptor >> 6;
  unsigned dictionary_flag = descriptor & 0x03;
  frame_header header;
  header.has_dictionary = dictionary_flag != 0;
  header.has_checksum = (descriptor & 0x04) != 0;
  if (!single_segment) {
    unsigned window_descriptor = bytes[5];
    std::uint64_t base = 1ull << (10 + (window_descriptor >> 3));
    header.window_size = base + (base / 8) * (window_descriptor & 0x07);
    return header;
  }
  // Single segment: the window is the content size, which follows the
  // descriptor and the dictionary ID.
  static const std::size_t dictionary_id_bytes[4] = {0, 1, 2, 4};
  static const std::size_t content_size_bytes[4] = {1, 2, 4, 8};
  std::size_t offset = 5 + dictionary_id_bytes[dictionary_flag];
  std::size_t width = content_size_bytes[content_size_flag];
  std::uint64_t size = 0;
  for (std::size_t i = width; i-- > 0;) size = (size << 8) | bytes[offset + i];
  header.window_size = width == 2 ? size + 256 : size;
  return header;
}

struct dctx_deleter {
  void operator()(ZSTD_DCtx *dctx) const { ZSTD_freeDCtx(dctx); }
};

// The decoded record list as a forward-only stream of bytes.
class frame_stream {
 public:
  // `frame_offset` is the frame's offset in the block, for `done`.
  explicit frame_stream(std::string_view frame, std::size_t frame_offset = 0, const block_bytes_done &done = {})
      : input_{frame.data(), frame.size(), 0}, chunk_(DECODE_CHUNK_BYTES, '\0'), frame_offset_(frame_offset),
        done_(done) {
    dctx_.reset(ZSTD_createDCtx());
    if (!dctx_) throw std::bad_alloc();
    // The launcher decodes with zstd's default window limit, 2^27 bytes.
    std::size_t result = ZSTD_DCtx_setParameter(dctx_.get(), ZSTD_d_windowLogMax, MAX_WINDOW_LOG);
    if (ZSTD_isError(result)) throw block_error(std::string("cannot set up the decoder: ") + ZSTD_getErrorName(result));
  }

  // Copies up to `size` bytes to `out` (when not null; skips them otherwise)
  // and returns how many were available; fewer than asked only at the end.
  std::size_t read(char *out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      if (chunk_pos_ == chunk_len_ && !refill()) break;
      std::size_t take = std::min(size - done, chunk_len_ - chunk_pos_);
      if (out) std::copy(chunk_.data() + chunk_pos_, chunk_.data() + chunk_pos_ + take, out + done);
      chunk_pos_ += take;
      done += take;
    }
    total_ += done;
    return done;
  }

  std::uint64_t bytes_read() const { return total_; }

 private:
  bool refill() {
    while (!finished_) {
      ZSTD_outBuffer output{chunk_.data(), chunk_.size(), 0};
      std::size_t result = ZSTD_decompressStream(dctx_.get(), &output, &input_);
      if (ZSTD_isError(result)) {
        // The decoder's window did not fit in memory: a failed allocation.
        if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
        throw block_error(std::string("the frame does not decode: ") + ZSTD_getErrorName(result));
      }
      if (done_ && (input_.pos - told_done_ >= DONE_STEP_BYTES || input_.pos == input_.size)) {
        done_(frame_offset_ + told_done_, frame_offset_ + input_.pos);
        told_done_ = input_.pos;
      }
      if (result == 0) {
        finished_ = true;
      } else if (output.pos == 0 && input_.pos == input_.size) {
        throw block_error("the frame is truncated");
      }
      chunk_pos_ = 0;
      chunk_len_ = output.pos;
      if (chunk_len_ > 0) return true;
    }
    return false;
  }

  std::unique_ptr<ZSTD_DCtx, dctx_deleter> dctx_;
  ZSTD_inBuffer input_;
  std::string chunk_;
  std::size_t chunk_pos_ = 0;
  std::size_t chunk_len_ = 0;
  std::uint64_t total_ = 0;
  bool finished_ = false;
  std::size_t frame_offset_;
  block_bytes_done done_;
  std::size_t told_done_ = 0;  // input bytes told done
};

std::string describe_record(std::size_t index, const std::u16string &name) {
  return "record " + std::to_string(index) + " (\"" + show_record_name(name) + "\")";
}

// Reads one name; returns false at the end record.
bool read_name(frame_stream &stream, std::size_t index, std::u16string &name) {
  name.clear();
  for (;;) {
    unsigned char unit[2];
    std::size_t got = stream.read(reinterpret_cast<char *>(unit), 2);
    if (got == 0 && name.empty()) throw block_error("the record list ends without an end record");
    if (got < 2) {
      throw block_error("the record list ends inside the name of record " + std::to_string(index) +
                        " (name without terminator)");
    }
    auto value = static_cast<char16_t>(unit[0] | (unit[1] << 8));
    if (value == 0) return !name.empty();
    if (name.size() == MAX_RECORD_NAME_UNITS) {
      throw block_error("the name of record " + std::to_string(index) + " is longer than " +
                        std::to_string(MAX_RECORD_NAME_UNITS) + " UTF-16 units");
    }
    name.push_back(value);
  }
}

void read_contents(frame_stream &stream, std::uint64_t size, const record_visitor &visitor, const std::string &what) {
  std::string buffer(DECODE_CHUNK_BYTES, '\0');
  std::uint64_t left = size;
  while (left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    std::size_t got = stream.read(visitor.contents ? buffer.data() : nullptr, want);
    if (got > 0 && visitor.contents) visitor.contents(buffer.data(), got);
    left -= got;
    if (got < want) {
      throw block_error(what + ": size " + std::to_string(size) + " runs past the end of the record list (" +
                        std::to_string(size - left) + " bytes left)");
    }
  }
}

// The frame's extent as ZSTD_findFrameCompressedSize finds it, walked one
// block header at a time (RFC 8878, 3.1.1.2) with `done` told of the
// bytes passed. 0 when the walk meets anything but a well-formed frame:
// the caller then asks zstd, for its message.
std::size_t walk_frame_extent(const unsigned char *frame, std::size_t size, std::size_t frame_offset,
                              const block_bytes_done &done) {
  std::size_t header = ZSTD_frameHeaderSize(frame, size);
  if (ZSTD_isError(header) || header > size) return 0;
  bool has_checksum = (frame[4] & 0x04) != 0;
  std::size_t at = header;
  std::size_t told = 0;
  for (;;) {
    if (size - at < 3) return 0;
    std::uint32_t block_header = frame[at] | frame[at + 1] << 8 | static_cast<std::uint32_t>(frame[at + 2]) << 16;
    at += 3;
    unsigned type = (block_header >> 1) & 3;
    std::size_t content = type == 1 ? 1 : block_header >> 3;  // an RLE block holds its one byte
    if (type == 3 || size - at < content) return 0;
    at += content;
    if (at - told >= DONE_STEP_BYTES) {
      done(frame_offset + told, frame_offset + at);
      told = at;
    }
    if ((block_header & 1) != 0) break;
  }
  if (has_checksum) {
    if (size - at < 4) return 0;
    at += 4;
  }
  done(frame_offset + told, frame_offset + at);
  return at;
}

}  // namespace

block_layout check_block_layout(std::string_view block, const block_bytes_done &done) {
  const auto *bytes = reinterpret_cast<const unsigned char *>(block.data());
  if (block.size() < BLOCK_HEADER_SIZE || block.compare(0, BLOCK_HEADER_SIZE, BLOCK_HEADER, BLOCK_HEADER_SIZE) != 0) {
    throw block_error("no attached data header (a block begins with \"KAY\")");
  }
  if (block.size() < BLOCK_HEADER_SIZE + sizeof FRAME_MAGIC + TRAILING_LENGTH_SIZE) {
    throw block_error("the block is too short (" + std::to_string(block.size()) + " bytes)");
  }
  block_layout layout;
  layout.frame_offset = BLOCK_HEADER_SIZE;
  std::size_t trailer_offset = block.size() - TRAILING_LENGTH_SIZE;
  if (trailer_offset % TRAILING_LENGTH_ALIGNMENT != 0) {
    throw block_error("the block's length, " + std::to_string(block.size()) + " bytes, is not a multiple of " +
                      std::to_string(TRAILING_LENGTH_ALIGNMENT));
  }
  layout.trailing_length = read_u64_le(bytes + trailer_offset);
  if (layout.trailing_length != trailer_offset) {
    throw block_error("wrong trailing length " + std::to_string(layout.trailing_length) + "; it lies at offset " +
                      std::to_string(trailer_offset) + " and must equal it");
  }
  if (block.compare(BLOCK_HEADER_SIZE, sizeof FRAME_MAGIC, reinterpret_cast<const char *>(FRAME_MAGIC),
                    sizeof FRAME_MAGIC) != 0) {
    throw block_error("no Zstandard frame after the header (expected the bytes 28 B5 2F FD at offset 3)");
  }
  std::size_t frame_size =
      done ? walk_frame_extent(bytes + BLOCK_HEADER_SIZE, trailer_offset - BLOCK_HEADER_SIZE, BLOCK_HEADER_SIZE, done)
           : 0;
  if (frame_size == 0) {
    frame_size = ZSTD_findFrameCompressedSize(bytes + BLOCK_HEADER_SIZE, trailer_offset - BLOCK_HEADER_SIZE);
  }
  if (ZSTD_isError(frame_size)) {
    throw block_error(std::string("the frame is damaged or truncated: ") + ZSTD_getErrorName(frame_size));
  }
  layout.frame_size = frame_size;
  layout.padding_size = trailer_offset - BLOCK_HEADER_SIZE - frame_size;
  if (layout.padding_size >= TRAILING_LENGTH_ALIGNMENT) {
    throw block_error(std::to_string(layout.padding_size) +
                      " bytes lie between the frame and the trailing length; padding is at most " +
                      std::to_string(TRAILING_LENGTH_ALIGNMENT - 1));
  }
  for (std::size_t offset = BLOCK_HEADER_SIZE + frame_size; offset < trailer_offset; ++offset) {
    if (bytes[offset] != 0) {
      throw block_error("padding byte at offset " + std::to_string(offset) + " is " + hex_byte(bytes[offset]) +
                        ", not zero");
    }
  }
  frame_header header = parse_frame_header(block.substr(BLOCK_HEADER_SIZE, frame_size));
  if (header.has_dictionary) throw block_error("the frame needs a dictionary; the launcher has none");
  // zstd's default limit, which the launcher keeps, admits one byte more than
  // 2^27 (a single-segment frame's window is its content size).
  if (header.window_size > (1ull << MAX_WINDOW_LOG) + 1) {
    throw block_error("the frame's window of " + std::to_string(header.window_size) +
                      " bytes exceeds the launcher's limit of 2^" + std::to_string(MAX_WINDOW_LOG));
  }
  layout.window_size = header.window_size;
  layout.has_checksum = header.has_checksum;
  return layout;
}

namespace {

// Reads records in list order, calling the visitor, until the end record
// or until `record_limit` records were read whole. True when the limit
// stopped it, with the stream just past the last record read.
bool read_records_up_to(frame_stream &stream, const record_visitor &visitor, std::size_t record_limit) {
  std::u16string name;
  for (std::size_t index = 0; read_name(stream, index, name); ++index) {
    unsigned char size_bytes[8];
    if (stream.read(reinterpret_cast<char *>(size_bytes), sizeof size_bytes) < sizeof size_bytes) {
      throw block_error("the record list ends inside the size of " + describe_record(index, name));
    }
    std::uint64_t size = read_u64_le(size_bytes);
    if (visitor.begin) visitor.begin(name, size);
    read_contents(stream, size, visitor, describe_record(index, name));
    if (visitor.end) visitor.end();
    if (index + 1 == record_limit) return true;
  }
  return false;
}

// Decodes what follows the end record, which must be nothing.
void check_nothing_after_end_record(frame_stream &stream) {
  std::uint64_t list_size = stream.bytes_read();
  std::uint64_t extra = 0;
  while (std::size_t got = stream.read(nullptr, DECODE_CHUNK_BYTES)) extra += got;
  if (extra > 0) {
    throw block_error("the frame holds " + std::to_string(extra) + " bytes after the end record (at list offset " +
                      std::to_string(list_size) + ")");
  }
}

}  // namespace

void read_block_records(std::string_view block, const record_visitor &visitor, const block_bytes_done &done) {
  block_layout layout = check_block_layout(block, done);
  frame_stream stream(block.substr(layout.frame_offset, layout.frame_size), layout.frame_offset, done);
  read_records_up_to(stream, visitor, SIZE_MAX);
  check_nothing_after_end_record(stream);
}

block_layout read_first_block_record(std::string_view block, const record_visitor &visitor,
                                     const block_bytes_done &done) {
  block_layout layout = check_block_layout(block, done);
  frame_stream stream(block.substr(layout.frame_offset, layout.frame_size), layout.frame_offset, done);
  if (!read_records_up_to(stream, visitor, 1)) check_nothing_after_end_record(stream);
  return layout;
}

std::vector<block_record> read_block(std::string_view block) {
  std::vector<block_record> records;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
    records.push_back({name, {}});
    // The size is not trusted yet: a damaged one must not allocate much.
    records.back().contents.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, DECODE_CHUNK_BYTES)));
  };
  visitor.contents = [&](const char *data, std::size_t size) { records.back().contents.append(data, size); };
  read_block_records(block, visitor);
  return records;
}
