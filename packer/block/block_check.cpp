#include "packer/block/block_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "packer/block/block_reader.h"
#include "packer/block/record_names.h"
#include "packer/host/shown_text.h"

namespace {

std::string quoted(const std::u16string &name) { return "\"" + show_record_name(name) + "\""; }

// Refuses two names Windows would map to one file, and a name used both as
// a file and as a folder of another name.
void check_name_collisions(const std::vector<std::u16string> &names) {
  std::map<std::u16string, std::size_t> by_folded_name;
  for (std::size_t index = 0; index < names.size(); ++index) {
    auto [it, inserted] = by_folded_name.emplace(fold_record_name_case(names[index]), index);
    if (inserted) continue;
    const std::u16string &first = names[it->second];
    throw block_error("record " + std::to_string(index) + " " + quoted(names[index]) +
                      (first == names[index] ? " repeats record " : " differs only in case from record ") +
                      std::to_string(it->second) + " " + quoted(first) + "; Windows would keep one file");
  }
  for (std::size_t index = 0; index < names.size(); ++index) {
    std::u16string folded = fold_record_name_case(names[index]);
    for (std::size_t sep = folded.find(u'\\'); sep != std::u16string::npos; sep = folded.find(u'\\', sep + 1)) {
      auto it = by_folded_name.find(folded.substr(0, sep));
      if (it == by_folded_name.end()) continue;
      throw block_error("record " + std::to_string(index) + " " + quoted(names[index]) + " needs a folder " +
                        quoted(names[index].substr(0, sep)) + ", but record " + std::to_string(it->second) +
                        " is a file of that name");
    }
  }
}

// Refuses a name the launcher or Windows cannot honour, naming its record.
void check_name_of_record(std::size_t index, const std::u16string &name) {
  std::string reason = check_record_name(name);
  if (!reason.empty()) throw block_error("record " + std::to_string(index) + " " + quoted(name) + ": " + reason);
}

// The most the first record's contents are given room for before any of
// them were decoded.
constexpr std::uint64_t RESERVE_LIMIT_BYTES = 1u << 20;

const char NO_FILE_RECORD[] = "the block holds no file record (the launcher needs a main module)";

}  // namespace

block_summary check_whole_block(std::string_view block) {
  block_layout layout = check_block_layout(block);
  block_summary summary;
  summary.block_size = block.size();
  summary.frame_size = layout.frame_size;
  summary.window_size = layout.window_size;
  summary.has_checksum = layout.has_checksum;
  std::vector<std::u16string> names;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
    check_name_of_record(names.size(), name);
    names.push_back(name);
    summary.content_bytes += size;
  };
  read_block_records(block, visitor);
  if (names.empty()) throw block_error(NO_FILE_RECORD);
  check_name_collisions(names);
  summary.records = names.size();
  summary.main_module = names.front();
  return summary;
}

block_start check_block_start(std::string_view block) {
  block_start start;
  bool found = false;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
    check_name_of_record(0, name);
    start.main_module = name;
    // The size is not trusted yet: a damaged one must not allocate much.
    start.main_module_contents.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, RESERVE_LIMIT_BYTES)));
  };
  visitor.contents = [&](const char *data, std::size_t size) { start.main_module_contents.append(data, size); };
  visitor.end = [&] { found = true; };
  start.layout = read_first_block_record(block, visitor);
  if (!found) throw block_error(NO_FILE_RECORD);
  return start;
}
