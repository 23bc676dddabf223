// The files that `tavrin create` packs: found from the command line's
// INPUTs, named, checked and put in block order (main module first, the
// rest sorted by name).
#pragma once

#include <string>
#include <vector>

struct pack_source {
  std::u16string name;  // record name
  std::string path;     // host path of the contents
};

// One message about one host path (or command-line argument).
struct pack_problem {
  std::string path;
  std::string message;
};

struct pack_report {
  std::vector<pack_problem> errors;
  std::vector<pack_problem> warnings;
};

// Resolves INPUTs: a folder (every regular file below it, named relative to
// the folder), a file (named by its base name) or NAME=FILE (split at the
// first '='). Inside a folder, a symbolic link whose target lies inside
// that folder is packed as a copy of its target (a file, or a folder's
// files below the link's name); one whose target lies outside is refused,
// naming the target, unless `follow_outside_links`; a link that would lead
// the walk in a circle, broken links, sockets, pipes and devices are
// refused by name. Refuses
// names the launcher cannot honour and names that would collide on Windows
// (equal ignoring case, or a file where another name needs a folder).
// `main_name` ("" for none) picks the main module by record name; without
// it the first INPUT must be a file, which becomes the main module.
// `output_path`, if it exists already, is never packed. Errors and warnings
// go to `report`; the result is meaningful only when no error was added.
std::vector<pack_source> collect_pack_sources(const std::vector<std::string> &inputs, const std::string &main_name,
                                              const std::string &output_path, pack_report &report,
                                              bool follow_outside_links = false);

// Reads every source into a record list (end record included). Unreadable
// files are added to `report` as errors.
std::string build_record_list(const std::vector<pack_source> &sources, pack_report &report);
