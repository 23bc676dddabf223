// What `tavrin create` and `tavrin pack` share on the command line: the
// walk over a verb's arguments, the packing options and their settings,
// and the printing of what packing found wrong.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "packer/block/block_writer.h"
#include "packer/verbs/pack_sources.h"

// A usage error: the verb prints it with its usage line and ends with
// exit status 2.
struct usage_error {
  std::string message;
};

// Walks the arguments of one verb: options (with "--opt=value" or a
// separate value) and operands; after "--" only operands.
class argument_walker {
 public:
  argument_walker(int argc, char **argv, int first) : args_(argv + first, argv + argc) {}

  // Next argument, or false at the end. Sets `option` when it is one.
  bool next(std::string &arg, bool &option);

  // The value of `option`, inline or the next argument.
  std::string value(const std::string &option);

  // Throws usage_error when `option` was given a value inline.
  void no_value(const std::string &option) const;

  // A whole number from `low` to `high`. `why_high` ("" for none) explains
  // the upper bound when it is passed.
  int number(const std::string &option, int low, int high, const std::string &why_high = "");

 private:
  std::vector<std::string> args_;
  std::size_t pos_ = 0;
  bool operands_only_ = false;
  std::optional<std::string> inline_value_;
};

// The packing options as given; make_pack_settings turns them into the
// writer's settings.
struct packing_choices {
  int level = 0;       // 0: not given
  int window_log = 0;  // 0: not given
  int threads = -1;    // -1: not given (one per processor core)
  bool long_mode = false;
  bool max_preset = false;
  bool no_checksum = false;
  bool follow_outside_links = false;
  bool quiet = false;
};

// Takes `arg` when it is a packing option (--level, --window-log, --long,
// --max, --threads, --no-checksum, --follow-outside-links, -q/--quiet),
// with its value from `walker`; false when it is none of them. Throws
// usage_error for a bad value.
bool read_packing_option(argument_walker &walker, const std::string &arg, packing_choices &choices);

// The writer's settings: level 19 and the level's own window unless
// given, --max and --long as documented in create's help, one thread per
// processor core unless given (the block is the same whatever the count).
pack_settings make_pack_settings(const packing_choices &choices);

// Prints the report's warnings, then its errors, each sorted by path so
// that messages do not follow the order of folder listings:
// "tavrin: warning: PATH: MESSAGE". The warnings printed are taken out of
// the report, so that a later call prints only new ones. True when there
// was no error.
bool print_pack_report(pack_report &report);
