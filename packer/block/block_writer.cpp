#include "packer/block/block_writer.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameProgression
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace {

// Compressed bytes taken per call while progress is reported.
constexpr std::size_t PROGRESS_SLICE_BYTES = 64 * 1024;

struct cctx_deleter {
  void operator()(ZSTD_CCtx *cctx) const { ZSTD_freeCCtx(cctx); }
};

void set_parameter(ZSTD_CCtx *cctx, ZSTD_cParameter parameter, int value, const char *what) {
  std::size_t result = ZSTD_CCtx_setParameter(cctx, parameter, value);
  if (ZSTD_isError(result)) {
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

std::string compress_record_list(const std::string &list, const pack_settings &settings,
                                 const compress_progress &progress) {
  if (settings.window_log > MAX_WINDOW_LOG) {
    throw std::runtime_error("window log " + std::to_string(settings.window_log) +
                             " is too large: the launcher decodes windows of at most 2^" +
                             std::to_string(MAX_WINDOW_LOG) + " bytes");
  }
  if (settings.window_log < 0) throw std::runtime_error("window log must not be negative");
  if (settings.threads < 0) throw std::runtime_error("thread count must not be negative");
  std::unique_ptr<ZSTD_CCtx, cctx_deleter> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::runtime_error("cannot create a Zstandard compression context");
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

  std::string frame(ZSTD_compressBound(list.size()), '\0');
  if (!progress) {
    std::size_t size = ZSTD_compress2(c, frame.data(), frame.size(), list.data(), list.size());
    if (ZSTD_isError(size)) throw std::runtime_error(std::string("compression failed: ") + ZSTD_getErrorName(size));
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
    if (ZSTD_isError(left)) throw std::runtime_error(std::string("compression failed: ") + ZSTD_getErrorName(left));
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

std::string assemble_block(const std::string &frame) {
  std::string block(BLOCK_HEADER, BLOCK_HEADER_SIZE);
  block += frame;
  block.append((TRAILING_LENGTH_ALIGNMENT - block.size() % TRAILING_LENGTH_ALIGNMENT) % TRAILING_LENGTH_ALIGNMENT,
               '\0');
  append_u64_le(block, block.size());
  return block;
}
