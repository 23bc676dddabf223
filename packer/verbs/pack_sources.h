// The files that `tavrin create` and `tavrin pack` pack: found from the
// command line's INPUTs (and, for pack, records made in memory), named,
// checked and put in block order (main module first, the rest sorted by
// name).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packer/host/host_files.h"

struct pack_source {
  std::u16string name;  // record name
  std::string path;     // host path of the contents; for a record made in memory, what names it in messages
  bool in_memory = false;
  std::string contents;  // the contents of a record made in memory
  host_file_stamp listed;  // a file's size and write time when it was listed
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
// `output_path`, if it exists already, is never packed. `made_sources`
// (records made in memory, with names the caller vouches for) join the
// files found: sorted, checked for collisions and eligible as the main
// module alike. Errors and warnings go to `report`; the result is
// meaningful only when no error was added.
std::vector<pack_source> collect_pack_sources(const std::vector<std::string> &inputs, const std::string &main_name,
                                              const std::string &output_path, pack_report &report,
                                              bool follow_outside_links = false,
                                              const std::vector<pack_source> &made_sources = {});

// Called with a source's contents, the very bytes its record gets; may
// refuse them by throwing.
using record_contents_check = std::function<void(const pack_source &source, const std::string &contents)>;

// `name` below `folder` with the host's separator, none doubled when the
// folder ends in one.
std::string join_host_path(const std::string &folder, const std::string &name);
