#include "attached/attached_reader.h"

#include <stdlib.h>
#include <string.h>

#include "attached/attached_format.h"
#include "launcher/fatal_error.h"

size_t (*decompress_stream_for_tests)(ZSTD_DCtx *decoder, ZSTD_outBuffer *output,
                                      ZSTD_inBuffer *input) = ZSTD_decompressStream;

namespace {

ZSTD_DCtx *decoder = nullptr;
unsigned char *decode_buffer = nullptr;
ZSTD_inBuffer input_window = {nullptr, 0, 0};
// Between decoder calls: size = decoded bytes held in the decode buffer,
// pos = how many of them have been delivered.
ZSTD_outBuffer output_window = {nullptr, 0, 0};

// Refills the decode buffer from the start with one decoder call. Returns
// whether that call filled the whole buffer: the decoder may then hold
// further output that needs no further input.
bool decode_next_batch() {
  output_window.pos = 0;
  output_window.size = DECODE_BUFFER_BYTES;
  size_t result = decompress_stream_for_tests(decoder, &output_window, &input_window);
  bool filled = output_window.pos == DECODE_BUFFER_BYTES;
  if (ZSTD_isError(result)) fail_with_message(MESSAGE_DECODE_FAILED);
  output_window.size = output_window.pos;
  output_window.pos = 0;
  return filled;
}

}  // namespace

void open_attached_data() {
  decode_buffer = static_cast<unsigned char *>(malloc(DECODE_BUFFER_BYTES));
  if (decode_buffer == nullptr) fail_with_message(MESSAGE_NO_MEMORY);
  decoder = ZSTD_createDCtx();
  if (decoder == nullptr) fail_with_message(MESSAGE_NO_MEMORY);
  input_window = {attached_data_cursor(), attached_data_remaining(), 0};
  output_window = {decode_buffer, 0, 0};
}

void read_attached_data(void *destination, uint64_t count) {
  unsigned char *out = static_cast<unsigned char *>(destination);
  // Belongs to this request only: set while the last decoder call of this
  // request filled the whole decode buffer.
  bool window_filled = false;
  while (count > 0) {
    size_t pending = output_window.size - output_window.pos;
    if (pending > 0) {
      size_t take = count < pending ? static_cast<size_t>(count) : pending;
      memcpy(out, decode_buffer + output_window.pos, take);
      output_window.pos += take;
      out += take;
      count -= take;
    } else if (input_window.pos < input_window.size || window_filled) {
      window_filled = decode_next_batch();
    } else {
      fail_with_message(MESSAGE_DECODE_FAILED);
    }
  }
}

void close_attached_data() {
  ZSTD_freeDCtx(decoder);
  decoder = nullptr;
  free(decode_buffer);
  decode_buffer = nullptr;
}
