// A whole file mapped read-only into memory: the block that tavrin exe
// writes into a launcher is read in place, neither copied into a buffer
// of its own nor cleared first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct mapped_file {
  const char *bytes = nullptr;
  std::size_t size = 0;
};

// Maps the regular file at `path` (an empty file gives an empty view),
// its pages read in at once unless MAP_ON_DEMAND. Throws
// std::runtime_error with the reason alone (the caller names the file),
// std::bad_alloc when no room is left for the mapping. The file must not
// change while it is mapped.
enum map_reading { MAP_READ_AT_ONCE, MAP_ON_DEMAND };
mapped_file map_whole_file(const std::string &path, map_reading reading = MAP_READ_AT_ONCE);

// Lets the pages that lie wholly inside [begin, end) of the mapping go
// from the process's memory (they are read again from the file when
// touched): a pass over a large file keeps little of it resident. Nothing
// on hosts that do not need it.
void release_mapped_bytes(const mapped_file &file, std::size_t begin, std::size_t end);

void unmap_whole_file(mapped_file &file);

inline std::string_view view_of(const mapped_file &file) { return std::string_view(file.bytes, file.size); }
