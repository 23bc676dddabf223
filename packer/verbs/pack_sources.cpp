#include "packer/verbs/pack_sources.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "packer/host/block_file.h"
#include "packer/block/block_writer.h"
#include "packer/host/host_files.h"
#include "packer/host/shown_text.h"
#include "packer/block/record_names.h"

std::string join_host_path(const std::string &folder, const std::string &name) {
  bool ends_in_separator = !folder.empty() && (folder.back() == HOST_PATH_SEPARATOR || folder.back() == '/');
  return ends_in_separator ? folder + name : folder + HOST_PATH_SEPARATOR + name;
}

namespace {

// A file found on the command line, before its name is checked.
struct found_file {
  std::string name_text;  // UTF-8, '/' separators
  std::string path;
  bool explicit_name = false;
  std::size_t input_index = 0;
};

// What a walk over one INPUT folder needs besides the folder in hand.
struct folder_walk {
  std::string root;  // resolved
  bool follow_outside_links = false;
  std::size_t input_index = 0;
  std::vector<found_file> *found = nullptr;
  pack_report *report = nullptr;
  // Resolved paths of the folders being walked, outermost first: a link
  // to one of them, or to a folder holding one, would never end.
  std::vector<std::string> open_folders;
};

std::string describe_special_file(host_entry_kind kind) {
  switch (kind) {
    case HOST_ENTRY_SOCKET:
      return "a socket";
    case HOST_ENTRY_PIPE:
      return "a named pipe";
    case HOST_ENTRY_CHAR_DEVICE:
      return "a character device";
    case HOST_ENTRY_BLOCK_DEVICE:
      return "a block device";
    default:
      return "neither a regular file nor a folder";
  }
}

void walk_entries(folder_walk &walk, const std::string &host_folder, const std::string &relative_folder);

// One folder entry: a regular file is found, a folder walked, a symbolic
// link followed when its target lies inside the INPUT folder (or when the
// user asked for outside links), anything else refused by name.
// `relative` is the record name's text: '/' between folders on every host.
void walk_entry(folder_walk &walk, const std::string &path, const std::string &relative) {
  pack_report &report = *walk.report;
  host_entry_kind kind = HOST_ENTRY_OTHER;
  std::string error;
  if (!read_host_entry_kind(path, /*follow_links=*/false, kind, error)) {
    report.errors.push_back({path, error});
    return;
  }
  std::string target;
  bool is_link = kind == HOST_ENTRY_LINK;
  if (is_link) {
    std::string link_text = read_host_link_text(path);
    if (!resolve_host_path(path, target, error) || !read_host_entry_kind(path, /*follow_links=*/true, kind, error)) {
      // Names the reason too: a missing target, or links that lead round.
      std::string to = link_text.empty() ? "" : " (to " + show_host_text(link_text) + ")";
      report.errors.push_back({path, "broken symbolic link" + to + ": " + error});
      return;
    }
    if (!walk.follow_outside_links && !host_path_lies_within(target, walk.root)) {
      report.errors.push_back({path, "symbolic link to " + show_host_text(target) + ", which lies outside " + show_host_text(walk.root) +
                                         "; copy the target into the folder, or give --follow-outside-links"});
      return;
    }
  }
  std::string link_prefix = is_link ? "symbolic link to " + target + ", " : "";
  if (kind == HOST_ENTRY_FILE) {
    walk.found->push_back({relative, path, false, walk.input_index});
  } else if (kind == HOST_ENTRY_FOLDER) {
    if (!is_link && !resolve_host_path(path, target, error)) {
      report.errors.push_back({path, error});
      return;
    }
    for (const std::string &open : walk.open_folders) {
      if (host_path_lies_within(open, target)) {
        report.errors.push_back({path, link_prefix + "a folder that holds this link: following it would never end"});
        return;
      }
    }
    walk.open_folders.push_back(target);
    walk_entries(walk, path, relative);
    walk.open_folders.pop_back();
  } else {
    report.errors.push_back(
        {path, link_prefix + describe_special_file(kind) + "; only regular files and folders can be packed"});
  }
}

void walk_entries(folder_walk &walk, const std::string &host_folder, const std::string &relative_folder) {
  std::vector<std::string> names;
  std::string error;
  if (!list_host_folder(host_folder, names, error)) {
    walk.report->errors.push_back({host_folder, "cannot list the folder: " + error});
    return;
  }
  if (names.empty() && !relative_folder.empty()) {
    walk.report->warnings.push_back({host_folder, "empty folder, not packed (blocks hold files only)"});
  }
  for (const std::string &name : names) {
    walk_entry(walk, join_host_path(host_folder, name), relative_folder.empty() ? name : relative_folder + "/" + name);
  }
}

void walk_folder(const std::string &folder, std::size_t input_index, bool follow_outside_links,
                 std::vector<found_file> &found, pack_report &report) {
  std::size_t files_before = found.size();
  folder_walk walk;
  std::string error;
  if (!resolve_host_path(folder, walk.root, error)) {
    report.errors.push_back({folder, error});
    return;
  }
  walk.follow_outside_links = follow_outside_links;
  walk.input_index = input_index;
  walk.found = &found;
  walk.report = &report;
  walk.open_folders.push_back(walk.root);
  walk_entries(walk, folder, "");
  if (found.size() == files_before) report.warnings.push_back({folder, "the folder holds no files"});
}

// Turns one INPUT into found files; returns whether it was a folder.
bool find_input(const std::string &input, std::size_t input_index, bool follow_outside_links,
                std::vector<found_file> &found, pack_report &report) {
  std::size_t equals = input.find('=');
  std::string path = equals == std::string::npos ? input : input.substr(equals + 1);
  host_entry_kind kind = HOST_ENTRY_OTHER;
  std::string error;
  if (!read_host_entry_kind(path, /*follow_links=*/true, kind, error)) {
    report.errors.push_back({path, error});
    return false;
  }
  if (equals != std::string::npos) {
    if (equals == 0) {
      report.errors.push_back({input, "empty NAME in NAME=FILE"});
    } else if (kind != HOST_ENTRY_FILE) {
      report.errors.push_back({path, "NAME=FILE needs a regular file"});
    } else {
      found.push_back({input.substr(0, equals), path, true, input_index});
    }
    return false;
  }
  if (kind == HOST_ENTRY_FOLDER) {
    walk_folder(path, input_index, follow_outside_links, found, report);
    return true;
  }
  if (kind != HOST_ENTRY_FILE) {
    report.errors.push_back({path, describe_special_file(kind) + "; only regular files and folders can be packed"});
    return false;
  }
  found.push_back({read_host_base_name(path), path, false, input_index});
  return false;
}

// Refuses names that Windows would map to one file, or to a file and a
// folder at once. `sources` is sorted by name.
void check_collisions(const std::vector<pack_source> &sources, pack_report &report) {
  std::map<std::u16string, const pack_source *> by_folded_name;
  for (const pack_source &source : sources) {
    auto [it, inserted] = by_folded_name.emplace(fold_record_name_case(source.name), &source);
    if (inserted) continue;
    const pack_source &first = *it->second;
    if (first.name == source.name) {
      report.errors.push_back(
          {source.path, "record name \"" + show_record_name(source.name) + "\" is taken already by " + show_host_text(first.path)});
    } else {
      report.errors.push_back({source.path, "record name \"" + show_record_name(source.name) +
                                                "\" differs only in case from \"" + show_record_name(first.name) +
                                                "\" (" + show_host_text(first.path) + "); Windows would keep one file"});
    }
  }
  for (const pack_source &source : sources) {
    std::u16string folded = fold_record_name_case(source.name);
    for (std::size_t sep = folded.find(u'\\'); sep != std::u16string::npos; sep = folded.find(u'\\', sep + 1)) {
      auto it = by_folded_name.find(folded.substr(0, sep));
      if (it == by_folded_name.end()) continue;
      report.errors.push_back({source.path, "record name \"" + show_record_name(source.name) +
                                                "\" needs a folder \"" +
                                                show_record_name(source.name.substr(0, sep)) + "\", but " +
                                                show_host_text(it->second->path) + " is a file of that name"});
    }
  }
}

// Index of the main module in `sources`, or -1 after reporting why none.
long find_main_module(const std::vector<pack_source> &sources, const std::vector<found_file> &found,
                      const std::string &main_name, bool first_input_is_folder, const std::string &first_input,
                      pack_report &report) {
  if (main_name.empty()) {
    if (first_input_is_folder) {
      report.errors.push_back({first_input, "the first INPUT is a folder: name the main module with --main NAME"});
      return -1;
    }
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (found[i].input_index == 0) return static_cast<long>(i);
    }
    report.errors.push_back({first_input, "the first INPUT gave no file to pack as the main module"});
    return -1;
  }
  std::string reason;
  std::u16string wanted = make_record_name(main_name, reason);
  if (wanted.empty()) {
    report.errors.push_back({"--main " + main_name, reason});
    return -1;
  }
  const pack_source *near_miss = nullptr;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].name == wanted) return static_cast<long>(i);
    if (fold_record_name_case(sources[i].name) == fold_record_name_case(wanted)) near_miss = &sources[i];
  }
  std::string message = "no record is named \"" + show_record_name(wanted) + "\"";
  if (near_miss) message += " (there is \"" + show_record_name(near_miss->name) + "\")";
  report.errors.push_back({"--main " + main_name, message});
  return -1;
}

bool ends_with_dll(const std::u16string &name) {
  return name.size() >= 4 && fold_record_name_case(name.substr(name.size() - 4)) == u".DLL";
}

}  // namespace

std::vector<pack_source> collect_pack_sources(const std::vector<std::string> &inputs, const std::string &main_name,
                                              const std::string &output_path, pack_report &report,
                                              bool follow_outside_links,
                                              const std::vector<pack_source> &made_sources) {
  std::vector<found_file> found;
  bool first_input_is_folder = false;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    bool is_folder = find_input(inputs[i], i, follow_outside_links, found, report);
    if (i == 0) first_input_is_folder = is_folder;
  }

  host_file_identity output = identify_host_file(output_path);
  std::vector<found_file> kept;
  std::vector<pack_source> sources;
  for (const found_file &file : found) {
    host_file_identity identity = identify_host_file(file.path);
    if (output.valid && identity.valid && identity.volume == output.volume && identity.index == output.index) {
      report.warnings.push_back({file.path, "skipped: this is the output file"});
      continue;
    }
    std::string reason;
    std::u16string name;
    // A backslash in a host file name is a character of that name, which
    // Windows forbids; only NAME=FILE and --main use it as a separator.
    if (!file.explicit_name && file.name_text.find('\\') != std::string::npos) {
      reason = "contains the character '\\', which Windows forbids in file names";
    } else {
      name = make_record_name(file.name_text, reason);
    }
    if (name.empty()) {
      std::string subject = file.explicit_name ? "record name \"" + show_host_text(file.name_text) + "\": " : "";
      report.errors.push_back({file.path, subject + reason});
      continue;
    }
    if (record_name_exceeds_classic_path(name)) {
      report.warnings.push_back(
          {file.path, "record name is " + std::to_string(name.size()) +
                          " characters long: below a long temporary folder its path would pass the " +
                          std::to_string(CLASSIC_PATH_CHARS + 1) +
                          "-character limit of programs without long-path support"});
    }
    pack_source source;
    source.name = name;
    source.path = file.path;
    // The size and time that the file is packed with: a file that changes
    // later is refused as it is read.
    source.listed = read_host_file_stamp(file.path);
    if (!source.listed.valid) {
      report.errors.push_back({file.path, "cannot read the file's size"});
      continue;
    }
    kept.push_back(file);
    sources.push_back(source);
  }
  for (const pack_source &made : made_sources) {
    kept.push_back({record_name_to_utf8(made.name), made.path, true, inputs.size()});
    sources.push_back(made);
  }
  if (!report.errors.empty()) return {};

  // Sorting first makes every later message independent of listing order.
  std::vector<std::size_t> order(sources.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return sources[a].name < sources[b].name; });
  std::vector<pack_source> sorted;
  std::vector<found_file> sorted_found;
  for (std::size_t i : order) {
    sorted.push_back(sources[i]);
    sorted_found.push_back(kept[i]);
  }
  check_collisions(sorted, report);
  if (sorted.empty()) report.errors.push_back({inputs.empty() ? "" : inputs[0], "nothing to pack"});
  if (!report.errors.empty()) return {};

  long main_index = find_main_module(sorted, sorted_found, main_name, first_input_is_folder, inputs[0], report);
  if (main_index < 0) return {};
  std::rotate(sorted.begin(), sorted.begin() + main_index, sorted.begin() + main_index + 1);
  if (!ends_with_dll(sorted.front().name)) {
    report.warnings.push_back({sorted.front().path, "the main module \"" + show_record_name(sorted.front().name) +
                                                        "\" does not end in .dll"});
  }
  return sorted;
}
