#include "packer/image/launcher_build_info.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <utility>

#include "base/content_hash.h"
#include "packer/block/block_check.h"
#include "packer/block/block_reader.h"

namespace {

constexpr std::uint64_t FILE_STAMP_SECONDS_MASK = 0x7FFFFFF;
constexpr std::uint64_t FILETIME_UNITS_PER_SECOND = 10000000;
// The block is hashed in slices of this many bytes, each told done after.
constexpr std::size_t HASH_SLICE_BYTES = 4u << 20;

std::u16string widen_ascii(const std::string &text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

std::uint64_t make_file_stamp(std::uint64_t content_id) {
  return FILE_STAMP_BASE + (content_id & 0xFFFFFFFF & FILE_STAMP_SECONDS_MASK) * 2 * FILETIME_UNITS_PER_SECOND;
}

std::string format_content_id(std::uint64_t content_id) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, content_id);
  return text;
}

build_info_values make_launcher_build_info(const launcher_settings &settings, std::string_view block,
                                           const block_bytes_done &done) {
  if (!settings.cached_mode) return make_launcher_build_info_from(settings, 0, {});
  content_hash_state whole;
  begin_content_hash(&whole);
  for (std::size_t at = 0; at < block.size(); at += HASH_SLICE_BYTES) {
    std::size_t size = std::min(HASH_SLICE_BYTES, block.size() - at);
    add_to_content_hash(&whole, block.data() + at, size);
    if (done) done(at, at + size);
  }
  build_info_values values = make_launcher_build_info_from(settings, finish_content_hash(&whole), {});
  // The names kept for the build information stay within the block's
  // limits; each record's contents are hashed as they are decoded.
  record_budget budget;
  content_hash_state contents;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
    budget.count_record(values.files.size(), name);
    values.files.push_back({name, size, 0});
    begin_content_hash(&contents);
  };
  visitor.contents = [&](const char *data, std::size_t size) { add_to_content_hash(&contents, data, size); };
  visitor.end = [&] { values.files.back().hash = finish_content_hash(&contents); };
  read_block_records(block, visitor, done);
  return values;
}

build_info_values make_launcher_build_info_from(const launcher_settings &settings, std::uint64_t content_id,
                                                std::vector<build_info_file_values> files) {
  build_info_values values;
  for (std::size_t i = 0; i < BUILD_STRING_CACHE_ROOT_SPEC; ++i) values.strings[i] = settings.strings[i];
  if (!settings.cached_mode) return values;
  values.cached_mode = true;
  values.check_contents = settings.check_contents;
  values.file_stamp = make_file_stamp(content_id);
  values.strings[BUILD_STRING_CACHE_ROOT_SPEC] = settings.cache_root_spec;
  values.strings[BUILD_STRING_CONTENT_ID] = widen_ascii(format_content_id(content_id));
  values.files = std::move(files);
  return values;
}
