// Finds the attached data block in what the user hands to list, verify or
// extract: a block file as tavrin-pack create wrote it, or a launcher
// executable built by tavrin-exe, which carries the block as the whole
// content of its read-only section .tavrin.
#pragma once

#include <string>

// The section of a launcher that holds exactly the block (the linker pads
// it with zeros to a multiple of 16 bytes).
constexpr char BLOCK_SECTION_NAME[] = ".tavrin";

// The section of a launcher built for the cached mode that says so: UTF-8
// lines "cached mode", "cache root SPEC", "content id ID", "check KIND".
constexpr char CACHE_SECTION_NAME[] = ".tvcache";

struct loaded_block {
  std::string block;
  std::string origin;  // "block file" or "launcher, section .tavrin at file offset N"
  std::string cache_lines;  // the cache section's lines; empty for a block or a per-run launcher
};

// Reads `path`. A file that begins with "MZ" is taken as a launcher and its
// block is cut out of the section; anything else is taken as a block. Throws
// std::runtime_error with the reason alone (the caller names the file).
loaded_block load_block_or_launcher(const std::string &path);
