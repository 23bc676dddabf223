/*
 * Keeps one process-wide cursor into the attached block, which is fetched on first access; the
 * header check moves it past three bytes, and the reader takes the rest as decoder input.
 */
#include "attached/attached_format.h"

#include "launcher/fatal_error.h"
#include "launcher/launcher_sections.h"

namespace {

// The block, taken from the launcher's section at first use.
const unsigned char *block_begin = nullptr;
size_t block_length_bytes = 0;
size_t cursor_offset = 0;

size_t block_length() {
  if (block_begin == nullptr) block_begin = read_attached_block(&block_length_bytes);
  return block_length_bytes;
}

constexpr unsigned char HEADER[3] = {'K', 'A', 'Y'};

}  // namespace

const unsigned char *attached_data_cursor() {
  // Called for its side effect: it sets block_begin before the addition below.
  block_length();
  return block_begin + cursor_offset;
}

size_t attached_data_remaining() { return block_length() - cursor_offset; }

void check_attached_data_header() {
  const unsigned char *header = attached_data_cursor();
  size_t available = attached_data_remaining();
  cursor_offset += sizeof HEADER;
  for (size_t i = 0; i < sizeof HEADER; ++i) {
    // The bound comes first: a 2-byte block fails at i = 2 without header[2] being read.
    if (i >= available || header[i] != HEADER[i]) fail_with_message(MESSAGE_NO_HEADER);
  }
}

void use_attached_data_for_tests(const unsigned char *block, size_t length) {
  // Non-null, this keeps block_length() from fetching the launcher's block over it.
  block_begin = block;
  block_length_bytes = length;
  cursor_offset = 0;
}
