// tavrin-pack: packs an application's files into an attached data block
// for the launcher, and lists the records of a block. Argument parsing and
// messages only; the work is done by the packer's libraries.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packer/block_file.h"
#include "packer/block_reader.h"
#include "packer/block_writer.h"
#include "packer/pack_sources.h"
#include "packer/record_names.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr int MAX_LEVEL = 22;       // zstd's highest level
constexpr int MIN_WINDOW_LOG = 10;  // zstd's smallest window
constexpr int MAX_THREADS = 200;    // zstd's worker limit on 64-bit hosts

const char MAIN_USAGE[] =
    "usage: tavrin-pack create -o BLOCK [options] INPUT...\n"
    "       tavrin-pack list BLOCK\n"
    "       tavrin-pack VERB --help\n";

const char MAIN_HELP[] =
    "\n"
    "Packs an application's files into an attached data block for the tavrin\n"
    "launcher, and lists the records of such a block.\n"
    "\n"
    "verbs:\n"
    "  create   write a block from files and folders\n"
    "  list     print the size and name of every record in a block\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed (a refused file, a\n"
    "malformed block), 2 for a usage error.\n";

const char CREATE_USAGE[] = "usage: tavrin-pack create -o BLOCK [options] INPUT...\n";

const char CREATE_HELP[] =
    "\n"
    "Packs files into the block BLOCK: one Zstandard frame holding a list of\n"
    "file records, the main module first, the others sorted by name.\n"
    "\n"
    "INPUT is one of:\n"
    "  DIR        every regular file below DIR, named by its path relative to\n"
    "             DIR; symbolic links to files are followed, symbolic links to\n"
    "             folders are not (they are skipped with a warning)\n"
    "  FILE       one file, named by its base name\n"
    "  NAME=FILE  one file under the record name NAME. Any INPUT holding '='\n"
    "             is read this way, split at the first '=': give a file whose\n"
    "             path holds '=' as NAME=FILE\n"
    "NAME and --main may use '/' or '\\' between folders; the block stores '\\'.\n"
    "\n"
    "options:\n"
    "  -o, --output BLOCK  the block to write; replaced only when packing succeeds\n"
    "  --main NAME         the record name of the main module (the DLL the\n"
    "                      launcher loads). Default: the first INPUT, which must\n"
    "                      then be a FILE or NAME=FILE\n"
    "  --level N           Zstandard level, 1 to 22 (default 19)\n"
    "  --window-log N      a window of 2^N bytes, 10 to 27 (default: the level's\n"
    "                      own); the launcher decodes windows up to 2^27 bytes\n"
    "  --long              long-distance matching, window log 27\n"
    "  --max               maximum ratio: level 19, window log 27, long-distance\n"
    "                      matching (an explicit --level or --window-log wins)\n"
    "  --threads N         compression threads (default: one per processor\n"
    "                      core; 0 means one); the block is the same whatever\n"
    "                      N is\n"
    "  --no-checksum       leave out the frame's content checksum\n"
    "  -h, --help          show this help\n"
    "  --                  what follows is INPUTs only\n"
    "\n"
    "Refused, with exit status 1 and BLOCK left as it was: names the launcher\n"
    "or Windows cannot honour (absolute, drive letter, empty, '.' or '..'\n"
    "components, characters Windows forbids, a trailing dot or space, device\n"
    "names such as CON or NUL, more than 1023 UTF-16 units in all or 255 in\n"
    "one component, invalid UTF-8), names equal ignoring case, a file where\n"
    "another name needs a folder, broken symbolic links and unreadable files.\n"
    "Names over 120 characters get a warning: below a long temporary folder\n"
    "they pass the 260-character path limit. Empty folders cannot be packed\n"
    "(warning).\n";

const char LIST_USAGE[] = "usage: tavrin-pack list BLOCK\n";

const char LIST_HELP[] =
    "\n"
    "Checks the block BLOCK and prints one line per file record, in block\n"
    "order: the size in bytes, a tab, the record name (UTF-8, '\\' between\n"
    "folders). The first record is the main module. A malformed block ends\n"
    "with an error naming the fault and exit status 1.\n";

struct usage_error {
  std::string message;
};

void print_problem(const char *kind, const std::string &path, const std::string &message) {
  std::cerr << "tavrin-pack: " << kind << ": " << (path.empty() ? "" : path + ": ") << message << "\n";
}

// Compares the whole argument. The verbs use it on options, and run uses it on the verb's place,
// where "tavrin --help" puts it.
bool is_help(const std::string &arg) { return arg == "-h" || arg == "--help"; }

// Walks the arguments of one verb: options (with "--opt=value" or a
// separate value) and operands.
class argument_walker {
 public:
  argument_walker(int argc, char **argv, int first) : args_(argv + first, argv + argc) {}

  // Next argument, or false at the end. Sets `option` when it is one.
  bool next(std::string &arg, bool &option) {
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

  std::string value(const std::string &option) {
    if (inline_value_) return *inline_value_;
    if (pos_ >= args_.size()) throw usage_error{option + " needs a value"};
    return args_[pos_++];
  }

  void no_value(const std::string &option) const {
    if (inline_value_) throw usage_error{option + " takes no value"};
  }

  // `why_high` ("" for none) explains the upper bound when it is passed.
  int number(const std::string &option, int low, int high, const std::string &why_high = "") {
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

 private:
  std::vector<std::string> args_;
  std::size_t pos_ = 0;
  bool operands_only_ = false;
  std::optional<std::string> inline_value_;
};

int run_create(int argc, char **argv) {
  argument_walker walker(argc, argv, 2);
  std::string output;
  std::string main_name;
  std::vector<std::string> inputs;
  pack_settings settings;
  // The block does not depend on the thread count, so packing uses every core.
  settings.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool level_given = false;
  bool window_given = false;
  bool max_preset = false;
  bool long_mode = false;
  std::string arg;
  bool option = false;
  while (walker.next(arg, option)) {
    if (!option) {
      inputs.push_back(arg);
    } else if (is_help(arg)) {
      std::cout << CREATE_USAGE << CREATE_HELP;
      return 0;
    } else if (arg == "-o" || arg == "--output") {
      output = walker.value(arg);
    } else if (arg == "--main") {
      main_name = walker.value(arg);
    } else if (arg == "--level") {
      settings.level = walker.number(arg, 1, MAX_LEVEL);
      level_given = true;
    } else if (arg == "--window-log") {
      settings.window_log =
          walker.number(arg, MIN_WINDOW_LOG, MAX_WINDOW_LOG, "the launcher decodes windows of at most 2^27 bytes");
      window_given = true;
    } else if (arg == "--long" || arg == "--max") {
      walker.no_value(arg);
      (arg == "--max" ? max_preset : long_mode) = true;
    } else if (arg == "--threads") {
      settings.threads = walker.number(arg, 0, MAX_THREADS);
    } else if (arg == "--no-checksum") {
      walker.no_value(arg);
      settings.checksum = false;
    } else {
      throw usage_error{"unknown option " + arg};
    }
  }
  if (output.empty()) throw usage_error{"create needs -o BLOCK"};
  if (inputs.empty()) throw usage_error{"create needs at least one INPUT"};
  if (max_preset && !level_given) settings.level = 19;
  if ((max_preset || long_mode) && !window_given) settings.window_log = MAX_WINDOW_LOG;
  if (max_preset || long_mode) settings.long_distance = true;

  pack_report report;
  std::vector<pack_source> sources = collect_pack_sources(inputs, main_name, output, report);
  std::string list;
  if (report.errors.empty()) list = build_record_list(sources, report);
  // By path, so that messages do not follow the order of folder listings.
  auto by_path = [](const pack_problem &a, const pack_problem &b) { return a.path < b.path; };
  std::stable_sort(report.warnings.begin(), report.warnings.end(), by_path);
  std::stable_sort(report.errors.begin(), report.errors.end(), by_path);
  for (const pack_problem &warning : report.warnings) print_problem("warning", warning.path, warning.message);
  for (const pack_problem &error : report.errors) print_problem("error", error.path, error.message);
  if (!report.errors.empty()) return EXIT_FAILED;

  std::string block;
  try {
    block = assemble_block(compress_record_list(list, settings));
  } catch (const std::exception &error) {
    print_problem("error", output, error.what());
    return EXIT_FAILED;
  }
  try {
    write_file_atomically(output, block);
  } catch (const std::exception &error) {
    print_problem("error", output, error.what());
    return EXIT_FAILED;
  }
  std::cout << output << ": " << sources.size() << " files, " << list.size() << " bytes of records packed into "
            << block.size() << " bytes; main module " << record_name_to_utf8(sources.front().name) << "\n";
  return 0;
}

int run_list(int argc, char **argv) {
  argument_walker walker(argc, argv, 2);
  std::vector<std::string> operands;
  std::string arg;
  bool option = false;
  while (walker.next(arg, option)) {
    if (!option) {
      operands.push_back(arg);
    } else if (is_help(arg)) {
      std::cout << LIST_USAGE << LIST_HELP;
      return 0;
    } else {
      throw usage_error{"unknown option " + arg};
    }
  }
  if (operands.size() != 1) throw usage_error{"list needs exactly one BLOCK"};
  const std::string &path = operands[0];
  try {
    std::string block = read_whole_file(path);
    std::string line;
    record_visitor visitor;
    // A record is printed once its contents were read whole.
    visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
      line = std::to_string(size) + "\t" + record_name_to_utf8(name) + "\n";
    };
    visitor.end = [&] { std::cout << line; };
    read_block_records(block, visitor);
  } catch (const std::exception &error) {
    std::cout.flush();
    print_problem("error", path, error.what());
    return EXIT_FAILED;
  }
  return 0;
}

int run(int argc, char **argv) {
  if (argc < 2) throw usage_error{"no verb given"};
  std::string verb = argv[1];
  if (is_help(verb)) {
    std::cout << MAIN_USAGE << MAIN_HELP;
    return 0;
  }
  if (verb == "create") return run_create(argc, argv);
  if (verb == "list") return run_list(argc, argv);
  throw usage_error{"unknown verb " + verb};
}

}  // namespace

int main(int argc, char **argv) {
  std::string verb = argc >= 2 ? argv[1] : "";
  try {
    return run(argc, argv);
  } catch (const usage_error &error) {
    std::cerr << "tavrin-pack: " << error.message << "\n"
              << (verb == "create" ? CREATE_USAGE
                  : verb == "list" ? LIST_USAGE
                                   : MAIN_USAGE);
    return EXIT_USAGE;
  } catch (const std::exception &error) {
    std::cerr << "tavrin-pack: error: " << error.what() << "\n";
    return EXIT_FAILED;
  }
}
