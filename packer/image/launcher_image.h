// Finds the attached data block in what the user hands to list, verify or
// extract: a block file as tavrin create wrote it, or a launcher executable
// written by tavrin exe, which carries the block as the whole content of
// its read-only section .tavrin and its build information in .tvinfo.
#pragma once

#include <string>

struct loaded_block {
  std::string block;
  std::string origin;       // "block file" or "launcher, section .tavrin at file offset N"
  std::string cache_lines;  // "cached mode", "cache root SPEC", "content id ID", "check KIND", one per
                            // line; empty for a block or a per-run launcher
};

// Reads `path`. A file that begins with "MZ" is taken as a launcher: its
// section table is read, the block cut out of .tavrin, and the cached
// mode's lines made from .tvinfo. Anything else is taken as a block.
// Throws std::runtime_error with the reason alone (the caller names the
// file).
loaded_block load_block_or_launcher(const std::string &path);
