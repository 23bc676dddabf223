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

// Maps the regular file at `path` (an empty file gives an empty view).
// Throws std::runtime_error with the reason alone (the caller names the
// file). The file must not change while it is mapped.
mapped_file map_whole_file(const std::string &path);

void unmap_whole_file(mapped_file &file);

inline std::string_view view_of(const mapped_file &file) { return std::string_view(file.bytes, file.size); }
