#include "packer/block/block_writer.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameProgression
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// Compressed bytes taken per call while progress is reported.
constexpr std::size_t PROGRESS_SLICE_BYTES = 64 * 1024;
// Record list bytes given to zstd per call when the list is streamed.
constexpr std::size_t STREAM_INPUT_BYTES = 1u << 20;

struct cctx_deleter {
  void operator()(ZSTD_CCtx *cctx) const { ZSTD_freeCCtx(cctx); }
};

// A failed allocation inside zstd is one as any other: std::bad_alloc.
[[noreturn]] void fail_compression(const char *what, std::size_t result) {
  if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
  throw std::runtime_error(std::string(what) + ZSTD_getErrorName(result));
}

void set_parameter(ZSTD_CCtx *cctx, ZSTD_cParameter parameter, int value, const char *what) {
  std::size_t result = ZSTD_CCtx_setParameter(cctx, parameter, value);
  if (ZSTD_isError(result)) {
    if (ZSTD_getErrorCode(result) == ZSTD_error_memory_allocation) throw std::bad_alloc();
    throw std::runtime_error(std::string("cannot set ") + what + " to " + std::to_string(value) + ": " +
                             ZSTD_getErrorName(result));
  }
}

void append_u16_le(std::string &out, char16_t unit) {
  out.push_back(static_cast<char>(unit & 0xFF));
  out.push_back(static_cast<char>(unit >> 8));
}

}  // namespace

void append_u64_le(std::string &out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void append_file_record(std::string &list, const std::u16string &name, const std::string &contents) {
  for (char16_t unit : name) append_u16_le(list, unit);
  append_u16_le(list, 0);
  append_u64_le(list, contents.size());
  list += contents;
}

void append_end_record(std::string &list) { append_u16_le(list, 0); }

namespace {

// A compression context with the settings, checked as the launcher needs.
std::unique_ptr<ZSTD_CCtx, cctx_deleter> make_compression_context(const pack_settings &settings) {
  if (settings.window_log > MAX_WINDOW_LOG) {
    throw std::runtime_error("window log " + std::to_string(settings.window_log) +
                             " is too large: the launcher decodes windows of at most 2^" +
                             std::to_string(MAX_WINDOW_LOG) + " bytes");
  }
  if (settings.window_log < 0) throw std::runtime_error("window log must not be negative");
  if (settings.threads < 0) throw std::runtime_error("thread count must not be negative");
  std::unique_ptr<ZSTD_CCtx, cctx_deleter> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::bad_alloc();
  ZSTD_CCtx *c = cctx.get();
  set_parameter(c, ZSTD_c_compressionLevel, settings.level, "compression level");
  if (settings.window_log != 0) set_parameter(c, ZSTD_c_windowLog, settings.window_log, "window log");
  set_parameter(c, ZSTD_c_enableLongDistanceMatching, settings.long_distance ? 1 : 0, "long-distance matching");
  set_parameter(c, ZSTD_c_checksumFlag, settings.checksum ? 1 : 0, "content checksum");
  // Single-threaded and multi-threaded zstd give different frames for the
  // same parameters (with long-distance matching, for one), while the
  // multi-threaded engine gives the same frame for any number of workers.
  // Always using it makes the block independent of the thread count.
  set_parameter(c, ZSTD_c_nbWorkers, settings.threads > 0 ? settings.threads : 1,
                "worker thread count (needs a libzstd built with threads)");
  return cctx;
}

// Fills `buffer` from `input` as far as the list goes.
std::size_t fill_input(const record_list_input &input, std::string &buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    std::size_t got = input(buffer.data() + filled, buffer.size() - filled);
    if (got == 0) break;
    filled += got;
  }
  return filled;
}

void write_block_end(std::uint64_t written, const block_output &output) {
  std::string end((TRAILING_LENGTH_ALIGNMENT - written % TRAILING_LENGTH_ALIGNMENT) % TRAILING_LENGTH_ALIGNMENT, '\0');
  append_u64_le(end, written + end.size());
  output(end.data(), end.size());
}

}  // namespace

std::string compress_record_list(const std::string &list, const pack_settings &settings,
                                 const compress_progress &progress) {
  std::unique_ptr<ZSTD_CCtx, cctx_deleter> cctx = make_compression_context(settings);
  ZSTD_CCtx *c = cctx.get();
  std::string frame(ZSTD_compressBound(list.size()), '\0');
  if (!progress) {
    std::size_t size = ZSTD_compress2(c, frame.data(), frame.size(), list.data(), list.size());
    if (ZSTD_isError(size)) fail_compression("compression failed: ", size);
    frame.resize(size);
    return frame;
  }
  // The whole list goes in with the first call, as with ZSTD_compress2, so
  // that zstd sees the same size and chooses the same parameters; the
  // output is taken in slices, and each return is a chance to report.
  ZSTD_inBuffer input{list.data(), list.size(), 0};
  std::size_t produced = 0;
  for (;;) {
    std::size_t slice = std::min<std::size_t>(PROGRESS_SLICE_BYTES, frame.size() - produced);
    ZSTD_outBuffer output{frame.data() + produced, slice, 0};
    std::size_t left = ZSTD_compressStream2(c, &output, &input, ZSTD_e_end);
    if (ZSTD_isError(left)) fail_compression("compression failed: ", left);
    produced += output.pos;
    if (left == 0) break;
    // All input may be taken in while the last compressed bytes still wait
    // to be flushed; the whole list is reported once the frame is finished.
    ZSTD_frameProgression done = ZSTD_getFrameProgression(c);
    if (done.consumed < list.size()) progress(done.consumed, list.size());
  }
  progress(list.size(), list.size());
  frame.resize(produced);
  return frame;
}

std::uint64_t write_block_stream(std::uint64_t list_size, const record_list_input &input, const block_output &output,
                                 const pack_settings &settings, const compress_progress &progress) {
  std::unique_ptr<ZSTD_CCtx, cctx_deleter> cctx = make_compression_context(settings);
  ZSTD_CCtx *c = cctx.get();
  // The size pledged up front makes zstd choose what it chooses for the
  // whole list in one call: the same parameters and frame header. The
  // multi-threaded engine cuts the list into jobs of its own size however
  // the input comes, and the last piece goes in with the frame's end, so
  // that the last block is marked as in a one-call compression.
  std::size_t result = ZSTD_CCtx_setPledgedSrcSize(c, list_size);
  if (ZSTD_isError(result)) fail_compression("compression failed: ", result);
  output(BLOCK_HEADER, BLOCK_HEADER_SIZE);
  std::uint64_t written = BLOCK_HEADER_SIZE;
  std::string in(static_cast<std::size_t>(std::min<std::uint64_t>(list_size, STREAM_INPUT_BYTES)), '\0');
  std::string out(ZSTD_CStreamOutSize(), '\0');
  std::uint64_t fed = 0;
  bool last = false;
  while (!last) {
    std::size_t got = fill_input(input, in);
    fed += got;
    last = fed >= list_size;
    if (!last && got < in.size()) {
      throw std::runtime_error("the record list ended after " + std::to_string(fed) + " of " +
                               std::to_string(list_size) + " bytes");
    }
    // The input must end where the pledged size does.
    char beyond = 0;
    if (last && (fed > list_size || input(&beyond, 1) != 0)) {
      throw std::runtime_error("the record list is longer than " + std::to_string(list_size) + " bytes");
    }
    ZSTD_inBuffer piece{in.data(), got, 0};
    for (;;) {
      ZSTD_outBuffer compressed{out.data(), out.size(), 0};
      std::size_t left = ZSTD_compressStream2(c, &compressed, &piece, last ? ZSTD_e_end : ZSTD_e_continue);
      if (ZSTD_isError(left)) fail_compression("compression failed: ", left);
      output(out.data(), compressed.pos);
      written += compressed.pos;
      if (progress) {
        ZSTD_frameProgression done = ZSTD_getFrameProgression(c);
        if (done.consumed < list_size) progress(done.consumed, list_size);
      }
      if (last ? left == 0 : piece.pos == piece.size) break;
    }
  }
  if (progress) progress(list_size, list_size);
  write_block_end(written, output);
  return written + (TRAILING_LENGTH_ALIGNMENT - written % TRAILING_LENGTH_ALIGNMENT) % TRAILING_LENGTH_ALIGNMENT +
         TRAILING_LENGTH_SIZE;
}

std::string assemble_block(const std::string &frame) {
  std::string block(BLOCK_HEADER, BLOCK_HEADER_SIZE);
  block += frame;
  block.append((TRAILING_LENGTH_ALIGNMENT - block.size() % TRAILING_LENGTH_ALIGNMENT) % TRAILING_LENGTH_ALIGNMENT,
               '\0');
  append_u64_le(block, block.size());
  return block;
}
