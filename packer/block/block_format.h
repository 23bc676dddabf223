// Constants of the attached data block that the writer and the reader share.
// Layout: 'K' 'A' 'Y', one Zstandard frame holding the record list, zero
// padding up to a multiple of 8, the trailing length (u64 LE: the number of
// bytes in front of it).
#pragma once

#include <cstddef>

// The three bytes every block begins with.
constexpr char BLOCK_HEADER[3] = {'K', 'A', 'Y'};
constexpr std::size_t BLOCK_HEADER_SIZE = sizeof BLOCK_HEADER;
constexpr std::size_t TRAILING_LENGTH_SIZE = 8;
// The trailing length starts at an offset that is a multiple of this.
constexpr std::size_t TRAILING_LENGTH_ALIGNMENT = 8;

// The launcher's decoder refuses frames whose window exceeds 2^27 bytes.
constexpr int MAX_WINDOW_LOG = 27;
