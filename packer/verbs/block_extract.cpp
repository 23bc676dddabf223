#include "packer/verbs/block_extract.h"

#include <stdexcept>
#include <vector>

#include "packer/block/block_reader.h"
#include "packer/host/host_files.h"
#include "packer/block/record_names.h"

namespace {

std::vector<std::string> split_record_name(const std::u16string &name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (std::size_t sep = name.find(u'\\'); ; sep = name.find(u'\\', start)) {
    components.push_back(record_name_to_utf8(name.substr(start, sep == std::u16string::npos ? sep : sep - start)));
    if (sep == std::u16string::npos) break;
    start = sep + 1;
  }
  return components;
}

// Thrown by the visitor to stop the walk after the main module.
struct main_module_written {};

}  // namespace

block_summary extract_block(std::string_view block, const std::string &folder, bool main_module_only) {
  block_summary summary = check_whole_block(block);
  host_handle root = open_empty_host_folder(folder);
  host_handle file;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t) {
    file = create_host_file_below(root, split_record_name(name));
  };
  visitor.contents = [&](const char *data, std::size_t size) { write_host_file(file, data, size); };
  visitor.end = [&] {
    close_host_file(file);
    if (main_module_only) throw main_module_written{};
  };
  try {
    read_block_records(block, visitor);
  } catch (const main_module_written &) {
  }
  return summary;
}
