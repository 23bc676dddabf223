// The decompressing reader: the Zstandard frame of the attached data block
// as a forward-only byte stream, decoded once, front to back, through one
// fixed decode buffer. Used by the main thread only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <zstd.h>

// The decode buffer: the largest block a Zstandard frame may hold, so one
// decoder call can always deliver a whole block.
constexpr size_t DECODE_BUFFER_BYTES = 131072;

// Takes the decode buffer from the heap, creates the decoder with the
// library's defaults (largest window 2^27 + 1 bytes, checksums verified) and
// sets its input to the block from the read cursor to the block's end. Call
// once, after check_attached_data_header(). Either allocation failing:
// "Error, couldn't allocate memory." on standard output, exit code 2.
void open_attached_data();

// Copies exactly count bytes of the decoded stream, in stream order, into
// destination (at least count bytes). A count of 0 returns at once without
// a decoder call. Any decoder error, or a stream that ends before count
// bytes: "Error, couldn't decode attached data." on standard output, exit
// code 2. The bytes after the frame (padding, trailing length) stay
// unconsumed while no more is asked than the frame holds.
void read_attached_data(void *destination, uint64_t count);

// Frees the decoder, then the decode buffer. The parent calls it once, after
// the end record; the child keeps the reader open until it ends.
void close_attached_data();

// Tests only: every decoder call goes through this pointer, so that a test
// can count the calls and watch the input position.
extern size_t (*decompress_stream_for_tests)(ZSTD_DCtx *decoder, ZSTD_outBuffer *output,
                                             ZSTD_inBuffer *input);
