#include "packer/verbs/block_extract.h"

#include <stdexcept>
#include <vector>

#include "packer/block/block_reader.h"
#include "packer/block/record_names.h"
#include "packer/host/host_files.h"
#include "packer/host/shown_text.h"

namespace {

// The components of a name, as `convert` gives each.
template <typename Convert>
std::vector<std::string> split_record_name(const std::u16string &name, Convert convert) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (std::size_t sep = name.find(u'\\'); ; sep = name.find(u'\\', start)) {
    components.push_back(convert(name.substr(start, sep == std::u16string::npos ? sep : sep - start)));
    if (sep == std::u16string::npos) break;
    start = sep + 1;
  }
  return components;
}

// True when a surrogate stands alone: UTF-8, and so a file name on either
// host, cannot carry it (the name would become another).
bool has_unpaired_surrogate(const std::u16string &name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t unit = name[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Thrown by the visitor to stop the walk after the main module.
struct main_module_written {};

}  // namespace

block_summary extract_block(std::string_view block, const std::string &folder, bool main_module_only) {
  block_summary summary = check_whole_block(block);
  host_extraction extraction;
  begin_host_extraction(folder, extraction);
  host_handle file;
  std::size_t index = 0;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t) {
    if (has_unpaired_surrogate(name)) {
      throw std::runtime_error("record " + std::to_string(index) + " \"" + show_record_name(name) +
                               "\": an unpaired surrogate, which no file name of this host can carry; nothing "
                               "was written");
    }
    file = create_host_file_below(extraction, split_record_name(name, record_name_to_utf8),
                                  split_record_name(name, show_record_name));
  };
  visitor.contents = [&](const char *data, std::size_t size) { write_host_file(file, data, size); };
  visitor.end = [&] {
    close_host_file(file);
    ++index;
    if (main_module_only) throw main_module_written{};
  };
  try {
    read_block_records(block, visitor);
  } catch (const main_module_written &) {
  }
  finish_host_extraction(extraction);
  return summary;
}
