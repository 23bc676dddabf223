// The build information that `tavrin exe` writes into a launcher (see
// common/build_info_area.h): the five build strings, and in the cached mode
// the cache root's path spec, the block's content identifier, the file
// stamp and every file record's size and content hash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/build_info_writer.h"
#include "packer/block/block_reader.h"

// The cache root when --cache-root is not given.
constexpr char DEFAULT_CACHE_ROOT_SPEC[] = "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}";

// 2001-01-01 00:00:00 UTC as a FILETIME (100 ns units since 1601).
constexpr std::uint64_t FILE_STAMP_BASE = 126227808000000000ull;

struct launcher_settings {
  std::u16string strings[BUILD_STRING_CACHE_ROOT_SPEC];  // company to product version
  bool cached_mode = false;
  bool check_contents = false;  // --cache-check hash
  std::u16string cache_root_spec;
};

// The write time every file of a kept tree gets: 2001-01-01 plus an even
// number of seconds (file systems keep write times to 2 s at worst) taken
// from the low 27 bits of the content identifier, so at most 8.5 years
// later. A write to a file sets its time to the moment of the write, so a
// changed file no longer matches.
std::uint64_t make_file_stamp(std::uint64_t content_id);

// The content identifier as the launcher names its kept tree: 16
// lower-case hex digits of the block's content hash.
std::string format_content_id(std::uint64_t content_id);

// The values for a launcher around `block`. In the cached mode the block
// is decoded once for the file records' sizes and hashes (it must be
// readable: block_error otherwise).
// `done` as for read_block_records (packer/block/block_reader.h), also
// for the pass that hashes the block.
build_info_values make_launcher_build_info(const launcher_settings &settings, std::string_view block,
                                           const block_bytes_done &done = {});

// The values for a launcher whose block was never in memory whole: its
// content identifier (hash_content of the block's bytes) and, in the
// cached mode, its file records' names, sizes and content hashes in block
// order, taken as the block was written.
build_info_values make_launcher_build_info_from(const launcher_settings &settings, std::uint64_t content_id,
                                                std::vector<build_info_file_values> files);
