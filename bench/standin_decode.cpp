// Stand-in for the decoding limit: decodes the Zstandard frame of the
// embedded attached data block (the same block as a launcher's, linked the
// same way) through one 128 KiB buffer and drops the bytes. Exit code 0
// when the frame decoded to its end, 1 otherwise. Records the decoded byte
// count and its own peak working set.
#include <windows.h>
#include <stdlib.h>
#include <zstd.h>

#include "bench/bench_marks.h"
#include "bench/embedded_data.h"

namespace {

constexpr size_t DECODE_BUFFER_BYTES = 128 * 1024;
constexpr size_t BLOCK_HEADER_BYTES = 3;

// Decodes the one frame that follows the block header; false on a decoder
// error or when the input ends inside the frame.
bool decode_embedded_frame(unsigned long long *decoded) {
  unsigned char *buffer = static_cast<unsigned char *>(malloc(DECODE_BUFFER_BYTES));
  ZSTD_DCtx *decoder = ZSTD_createDCtx();
  if (buffer == nullptr || decoder == nullptr) return false;
  ZSTD_inBuffer input = {bench_embedded_data + BLOCK_HEADER_BYTES, embedded_data_length() - BLOCK_HEADER_BYTES, 0};
  bool finished = false;
  while (!finished) {
    ZSTD_outBuffer output = {buffer, DECODE_BUFFER_BYTES, 0};
    size_t result = ZSTD_decompressStream(decoder, &output, &input);
    if (ZSTD_isError(result)) return false;
    *decoded += output.pos;
    finished = result == 0;
    // The padding and trailing length stay unread after the frame, so an
    // input used up before the frame's end means a cut frame.
    if (!finished && input.pos == input.size && output.pos < output.size) return false;
  }
  ZSTD_freeDCtx(decoder);
  free(buffer);
  return true;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  unsigned long long decoded = 0;
  bool decoded_whole = decode_embedded_frame(&decoded);
  append_mark("decoded_bytes", decoded);
  append_mark("peak_working_set", peak_working_set(GetCurrentProcess()));
  return decoded_whole ? 0 : 1;
}
