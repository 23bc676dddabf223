#include "packer/verbs/pack_options.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <thread>

#include "packer/block/block_format.h"
#include "packer/host/shown_text.h"

namespace {

constexpr int MAX_LEVEL = 22;       // zstd's highest level
constexpr int DEFAULT_LEVEL = 19;
constexpr int MIN_WINDOW_LOG = 10;  // zstd's smallest window
constexpr int MAX_THREADS = 200;    // zstd's worker limit on 64-bit hosts

void print_problem(const char *kind, const pack_problem &problem) {
  std::cerr << "tavrin: " << kind << ": " << (problem.path.empty() ? "" : show_host_text(problem.path) + ": ") << problem.message
            << "\n";
}

}  // namespace

bool argument_walker::next(std::string &arg, bool &option) {
  if (pos_ >= args_.size()) return false;
  arg = args_[pos_++];
  inline_value_.reset();
  option = !operands_only_ && arg.size() > 1 && arg[0] == '-';
  if (option && arg == "--") {
    operands_only_ = true;
    return next(arg, option);
  }
  std::size_t equals = arg.find('=');
  if (option && arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
    inline_value_ = arg.substr(equals + 1);
    arg.resize(equals);
  }
  return true;
}

std::string argument_walker::value(const std::string &option) {
  if (inline_value_) return *inline_value_;
  if (pos_ >= args_.size()) throw usage_error{option + " needs a value"};
  return args_[pos_++];
}

void argument_walker::no_value(const std::string &option) const {
  if (inline_value_) throw usage_error{option + " takes no value"};
}

int argument_walker::number(const std::string &option, int low, int high, const std::string &why_high) {
  std::string text = value(option);
  int result = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
  bool whole = error == std::errc() && end == text.data() + text.size();
  if (whole && result > high && !why_high.empty()) {
    throw usage_error{option + " " + text + " is too large: " + why_high};
  }
  if (!whole || result < low || result > high) {
    throw usage_error{option + " needs a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                      ", not \"" + text + "\""};
  }
  return result;
}

bool read_packing_option(argument_walker &walker, const std::string &arg, packing_choices &choices) {
  if (arg == "--level") {
    choices.level = walker.number(arg, 1, MAX_LEVEL);
  } else if (arg == "--window-log") {
    choices.window_log =
        walker.number(arg, MIN_WINDOW_LOG, MAX_WINDOW_LOG, "the launcher decodes windows of at most 2^27 bytes");
  } else if (arg == "--long" || arg == "--max") {
    walker.no_value(arg);
    (arg == "--max" ? choices.max_preset : choices.long_mode) = true;
  } else if (arg == "--threads") {
    choices.threads = walker.number(arg, 0, MAX_THREADS);
  } else if (arg == "--no-checksum") {
    walker.no_value(arg);
    choices.no_checksum = true;
  } else if (arg == "--follow-outside-links") {
    walker.no_value(arg);
    choices.follow_outside_links = true;
  } else if (arg == "-q" || arg == "--quiet") {
    walker.no_value(arg);
    choices.quiet = true;
  } else {
    return false;
  }
  return true;
}

pack_settings make_pack_settings(const packing_choices &choices) {
  pack_settings settings;
  settings.level = choices.level != 0 ? choices.level : DEFAULT_LEVEL;
  settings.window_log = choices.window_log;
  // The block does not depend on the thread count, so packing uses every
  // core unless told otherwise.
  settings.threads = choices.threads >= 0 ? choices.threads
                                          : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  settings.checksum = !choices.no_checksum;
  bool long_distance = choices.max_preset || choices.long_mode;
  if (choices.max_preset && choices.level == 0) settings.level = DEFAULT_LEVEL;
  if (long_distance && choices.window_log == 0) settings.window_log = MAX_WINDOW_LOG;
  settings.long_distance = long_distance;
  return settings;
}

bool print_pack_report(pack_report &report) {
  auto by_path = [](const pack_problem &a, const pack_problem &b) { return a.path < b.path; };
  std::stable_sort(report.warnings.begin(), report.warnings.end(), by_path);
  std::stable_sort(report.errors.begin(), report.errors.end(), by_path);
  for (const pack_problem &warning : report.warnings) print_problem("warning", warning);
  for (const pack_problem &error : report.errors) print_problem("error", error);
  report.warnings.clear();
  return report.errors.empty();
}
