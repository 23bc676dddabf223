// tavrin: packs an application's files into an attached data block for
// the launcher (create), writes a launcher around a block (exe) or around
// an application folder in one step (pack), and lists, verifies and
// extracts the records of a block or of a written launcher.
// Argument parsing and messages only; the work is done by the packer's
// libraries.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "packer/block/block_check.h"
#include "packer/verbs/block_extract.h"
#include "packer/host/block_file.h"
#include "packer/block/block_reader.h"
#include "packer/block/block_writer.h"
#include "packer/image/embedded_files.h"
#include "packer/verbs/exe_command.h"
#include "packer/verbs/exec_records.h"
#include "packer/verbs/launched_modules.h"
#include "packer/host/host_console.h"
#include "packer/host/shown_text.h"
#include "packer/image/launcher_image.h"
#include "packer/verbs/pack_command.h"
#include "packer/verbs/pack_options.h"
#include "packer/verbs/pack_progress.h"
#include "packer/verbs/pack_sources.h"
#include "packer/verbs/record_list_stream.h"
#include "packer/verbs/tool_activity.h"
#include "packer/host/mapped_file.h"
#include "packer/block/record_names.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// A run that ran out of memory ends as a usage error does.
constexpr int EXIT_OUT_OF_MEMORY = 2;

const char MAIN_USAGE[] =
    "usage: tavrin create -o BLOCK [options] INPUT...\n"
    "       tavrin exe [options] BLOCK OUT.exe\n"
    "       tavrin pack [options] APP_DIR MAIN OUT.exe\n"
    "       tavrin pack --exec PROGRAM [--exec-arg ARG]... [options] APP_DIR OUT.exe\n"
    "       tavrin list FILE\n"
    "       tavrin verify FILE\n"
    "       tavrin extract [--main-module] FILE DIR\n"
    "       tavrin notices\n"
    "       tavrin VERB --help\n"
    "       tavrin --version\n";

const char MAIN_HELP[] =
    "\n"
    "Packs an application's files into an attached data block for the tavrin\n"
    "launcher, writes the launcher executable around it, and inspects what was\n"
    "packed. FILE is a block or a launcher executable written by tavrin exe\n"
    "or tavrin pack (its block lies in the section .tavrin).\n"
    "\n"
    "verbs:\n"
    "  create   write a block from files and folders\n"
    "  exe      write a launcher executable around a block\n"
    "  pack     write a launcher executable from an application folder (create\n"
    "           and exe in one step)\n"
    "  list     print the size and name of every record\n"
    "  verify   decode the whole block and check it as the launcher will meet it\n"
    "  extract  write the records' files below a folder\n"
    "  notices  print the notices of the third-party code inside every launcher,\n"
    "           which go along with the application you ship\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed (a refused file, a\n"
    "malformed block), 2 for a usage error or when memory ran out (one line\n"
    "says what was being done); ended by signal N, it ends as the signal says\n"
    "(a shell shows 128+N).\n";

const char CREATE_USAGE[] = "usage: tavrin create -o BLOCK [options] INPUT...\n";

const char CREATE_HELP[] =
    "\n"
    "Packs files into the block BLOCK: one Zstandard frame holding a list of\n"
    "file records, the main module first, the others sorted by name.\n"
    "\n"
    "INPUT is one of:\n"
    "  DIR        every regular file below DIR, named by its path relative to\n"
    "             DIR. A symbolic link whose target lies inside DIR is packed as\n"
    "             a copy of that file or folder; one whose target lies outside\n"
    "             is refused (see --follow-outside-links), and so are broken\n"
    "             links, links that lead round in a circle, sockets, named\n"
    "             pipes and devices\n"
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
    "  --follow-outside-links\n"
    "                      pack symbolic links whose target lies outside their\n"
    "                      INPUT folder as copies of the target (default: refused)\n"
    "  -q, --quiet         no progress line and no summary; errors and warnings\n"
    "                      still go to standard error\n"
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
    "(warning). Before BLOCK is written, the packed block is decoded whole\n"
    "and checked as tavrin verify checks it.\n"
    "\n"
    "On a terminal, a progress line on standard error shows the bytes packed\n"
    "of the total, the rate and the time left (not with --quiet, nor when\n"
    "standard error is not a terminal). BLOCK is written to a temporary file\n"
    "beside it, flushed to disk and renamed over it: a failed or interrupted\n"
    "run leaves the previous BLOCK as it was and no temporary file behind.\n"
    "\n"
    "Exit status: 0 when BLOCK was written, 1 when packing failed or was\n"
    "refused (a file that changed while it was packed is named), 2 for a\n"
    "usage error or when memory ran out.\n";

const char LIST_USAGE[] = "usage: tavrin list FILE\n";

const char LIST_HELP[] =
    "\n"
    "Reads the block FILE, or the block inside the launcher executable FILE,\n"
    "and prints one line per file record, in block order:\n"
    "the size in bytes, a tab, the record name (UTF-8, '\\' between folders).\n"
    "A name prints unchanged but for what could steer a terminal or break a\n"
    "line: control characters (C0, DEL, C1), U+2028, U+2029, the bidirectional\n"
    "controls, an unpaired surrogate and '<' itself print as <U+XXXX>, its code\n"
    "in hex (ESC is <U+001B>, a line break <U+000A>); a byte of a host path\n"
    "that is not UTF-8 prints as <xHH>. No name Windows can hold has '<' or a\n"
    "C0 control, so '<' shows only in escapes. Every message of tavrin shows\n"
    "names and paths so.\n"
    "The first record is the main module. A launcher built for the cached\n"
    "mode (tavrin exe --cache) says so first, in lines beginning \"# \": its\n"
    "cache root's path spec, content identifier and check. For a launcher\n"
    "packed with --exec, the line of its program record tavrin-exec.txt is\n"
    "followed by \"# exec program PROGRAM\" and one \"# exec argument ARG\"\n"
    "per leading argument, as written ({APP_DIR} unexpanded). A malformed\n"
    "block ends with an error naming the fault.\n"
    "\n"
    "Exit status: 0 when the list was read whole, 1 for a malformed block or\n"
    "an unreadable FILE, 2 for a usage error or when memory ran out.\n";

const char VERIFY_USAGE[] = "usage: tavrin verify FILE\n";

const char VERIFY_HELP[] =
    "\n"
    "Checks the block FILE, or the block inside the launcher executable FILE,\n"
    "as the launcher will meet it: the header, the layout around the frame, a\n"
    "frame that decodes whole within the launcher's window limit of 2^27\n"
    "bytes (its content checksum verified when present), every record name\n"
    "one the launcher and Windows can honour, no two names for one Windows\n"
    "file, at least one file record, and the first record a main module the\n"
    "launcher can load: an x86-64 DLL that exports run_code. For an --exec\n"
    "launcher (main module tavrin-exec.dll) also the program record\n"
    "tavrin-exec.txt and the program it names: a record of the block, an\n"
    "x86-64 executable. Prints what it found.\n"
    "\n"
    "Exit status: 0 when the block passed, 1 when it did not (the message\n"
    "names the fault), 2 for a usage error or when memory ran out.\n";

const char EXTRACT_USAGE[] = "usage: tavrin extract [--main-module] FILE DIR\n";

const char EXTRACT_HELP[] =
    "\n"
    "Verifies the block FILE, or the block inside the launcher executable\n"
    "FILE, as verify does (the main module's and the program's headers\n"
    "aside), then writes every record's file below DIR, with\n"
    "'\\' in names turned into folders. DIR must be missing or an empty\n"
    "folder, and not a symbolic link (refused: extract follows no link). The\n"
    "files go into a new folder beside DIR (DIR.tmp-PID-N), renamed to DIR\n"
    "once all are written: DIR gets the whole tree or stays as it was, also\n"
    "when a name is too long for the host, the disk is full or a signal ends\n"
    "the run. A block that fails verification writes nothing, no name can\n"
    "land outside DIR, and a name with an unpaired surrogate, which no host\n"
    "file name can carry, is refused.\n"
    "\n"
    "options:\n"
    "  --main-module  write only the first record, the main module\n"
    "  -h, --help     show this help\n"
    "\n"
    "Exit status: 0 when every file was written, 1 when the block failed\n"
    "verification or a file could not be written, 2 for a usage error or\n"
    "when memory ran out.\n";

const char NOTICES_USAGE[] = "usage: tavrin notices\n";

const char NOTICES_HELP[] =
    "\n"
    "Prints the notices of the third-party code that every launcher tavrin\n"
    "writes carries (Zstandard, parts of the mingw-w64 and GCC runtimes), with\n"
    "the licence texts that ask to go along with every copy: ship them with\n"
    "your application, say as a file beside it (tavrin notices >\n"
    "THIRD-PARTY-NOTICES.txt). A release of tavrin carries the same text as\n"
    "LAUNCHER-NOTICES.txt.\n"
    "\n"
    "Exit status: 0, or 2 for a usage error.\n";

void print_problem(const char *kind, const std::string &path, const std::string &message) {
  std::cerr << "tavrin: " << kind << ": " << (path.empty() ? "" : show_host_text(path) + ": ") << message << "\n";
}

bool is_help(const std::string &arg) { return arg == "-h" || arg == "--help"; }

// Decodes the block written at `path` whole, mapped rather than read, its
// pages let go as the decoder passes them: little of the block is ever
// resident.
void check_written_block(const std::string &path) {
  mapped_file mapped = map_whole_file(path, MAP_ON_DEMAND);
  try {
    check_whole_block(view_of(mapped),
                      [&](std::size_t begin, std::size_t end) { release_mapped_bytes(mapped, begin, end); });
  } catch (...) {
    unmap_whole_file(mapped);
    throw;
  }
  unmap_whole_file(mapped);
}

int run_create(int argc, char **argv) {
  argument_walker walker(argc, argv, 2);
  std::string output;
  std::string main_name;
  std::vector<std::string> inputs;
  packing_choices choices;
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
    } else if (!read_packing_option(walker, arg, choices)) {
      throw usage_error{"unknown option " + arg};
    }
  }
  if (output.empty()) throw usage_error{"create needs -o BLOCK"};
  if (inputs.empty()) throw usage_error{"create needs at least one INPUT"};
  pack_settings settings = make_pack_settings(choices);
  bool quiet = choices.quiet;
  set_tool_activity("packing the inputs into " + show_host_text(output));

  pack_report report;
  std::vector<pack_source> sources =
      collect_pack_sources(inputs, main_name, output, report, choices.follow_outside_links);
  if (!print_pack_report(report)) return EXIT_FAILED;

  // The block goes to its temporary file as the files are read and
  // compressed, and is decoded whole from there before the rename, as the
  // launcher and tavrin verify will meet it: tavrin exe takes a block from
  // here with a check of its start.
  std::uint64_t list_size = measure_record_list(sources);
  record_list_stream list = begin_record_list(sources, /*hash_contents=*/false);
  std::uint64_t block_size = 0;
  std::string written_path;
  progress_line progress = begin_progress_line(quiet);
  try {
    compress_progress report_progress;
    if (progress.enabled) {
      report_progress = [&](std::uint64_t done, std::uint64_t total) { show_progress(progress, done, total); };
    }
    write_stream_atomically(
        output, FLUSH_BEFORE_RENAME,
        [&](output_sink &sink) {
          written_path = sink.path;
          block_size = write_block_stream(
              list_size, [&](char *data, std::size_t size) { return read_record_list(list, data, size); },
              [&](const char *data, std::size_t size) { write_output(sink, data, size); }, settings, report_progress);
          end_progress_line(progress);
        },
        [&] { check_written_block(written_path); });
  } catch (const source_read_error &error) {
    end_progress_line(progress);
    print_problem("error", "", error.what());
    return EXIT_FAILED;
  } catch (const std::bad_alloc &) {
    end_progress_line(progress);
    throw;
  } catch (const std::exception &error) {
    end_progress_line(progress);
    print_problem("error", output, error.what());
    return EXIT_FAILED;
  }
  if (quiet) return 0;
  std::cout << show_host_text(output) << ": " << sources.size() << " files, " << list_size << " bytes of records packed into "
            << block_size << " bytes; main module " << show_record_name(sources.front().name) << "\n";
  return 0;
}

// A launcher in the cached mode says so, one "# " line per fact, before
// the records.
void print_cache_lines(const loaded_block &loaded) {
  std::istringstream lines(loaded.cache_lines);
  std::string line;
  while (std::getline(lines, line)) std::cout << "# " << show_host_text(line) << "\n";
}

// The program record's items ("# exec program P", "# exec argument A"),
// one line each as the exec main module reads them.
void print_program_record_lines(const std::string &text) {
  std::istringstream items(text);
  std::string item;
  bool first = true;
  while (std::getline(items, item)) {
    if (!item.empty() && item.back() == '\r') item.pop_back();
    std::cout << (first ? "# exec program " : "# exec argument ") << show_host_text(item) << "\n";
    first = false;
  }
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
  if (operands.size() != 1) throw usage_error{"list needs exactly one FILE"};
  const std::string &path = operands[0];
  set_tool_activity("listing " + show_host_text(path));
  try {
    loaded_block loaded = load_block_or_launcher(path);
    const std::string &block = loaded.block;
    print_cache_lines(loaded);
    std::string line;
    record_visitor visitor;
    // An --exec launcher's program record (its main module is the exec
    // main module) follows its line as written, placeholders and all.
    std::size_t index = 0;
    bool exec_launcher = false;
    bool program_record = false;
    std::string record_text;
    // A record is printed once its contents were read whole.
    visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
      line = std::to_string(size) + "\t" + show_record_name(name) + "\n";
      if (index++ == 0) exec_launcher = name == u"tavrin-exec.dll";
      program_record = exec_launcher && name == u"tavrin-exec.txt";
      record_text.clear();
    };
    visitor.contents = [&](const char *data, std::size_t size) {
      // No more than the exec main module reads (three bytes a unit).
      if (program_record && record_text.size() <= 3 * PROGRAM_RECORD_UNITS) record_text.append(data, size);
    };
    visitor.end = [&] {
      std::cout << line;
      if (program_record) print_program_record_lines(record_text);
    };
    read_block_records(block, visitor);
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &error) {
    std::cout.flush();
    print_problem("error", path, error.what());
    return EXIT_FAILED;
  }
  return 0;
}

std::string describe_window(std::uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Prints what verify found, in three lines.
void print_summary(const std::string &path, const loaded_block &loaded, const block_summary &summary) {
  std::cout << show_host_text(path) << ": " << loaded.origin << "\n"
            << "block: " << summary.block_size << " bytes, frame " << summary.frame_size << " bytes, window "
            << describe_window(summary.window_size) << " (the launcher decodes up to "
            << describe_window(1ull << MAX_WINDOW_LOG) << "), "
            << (summary.has_checksum ? "content checksum verified" : "no content checksum") << "\n"
            << "records: " << summary.records << (summary.records == 1 ? " file, " : " files, ")
            << summary.content_bytes << " bytes; main module " << show_record_name(summary.main_module) << "\n";
  print_cache_lines(loaded);
}

// The operands of verify and extract: FILE and, for extract, DIR. Sets
// `help_shown` instead when the help was asked for.
std::vector<std::string> read_inspect_operands(argument_walker &walker, const char *usage, const char *help,
                                               bool *main_module_only, bool &help_shown) {
  std::vector<std::string> operands;
  std::string arg;
  bool option = false;
  help_shown = false;
  while (walker.next(arg, option)) {
    if (!option) {
      operands.push_back(arg);
    } else if (is_help(arg)) {
      std::cout << usage << help;
      help_shown = true;
      return {};
    } else if (main_module_only && arg == "--main-module") {
      walker.no_value(arg);
      *main_module_only = true;
    } else {
      throw usage_error{"unknown option " + arg};
    }
  }
  return operands;
}

int run_verify(int argc, char **argv) {
  argument_walker walker(argc, argv, 2);
  bool help_shown = false;
  std::vector<std::string> operands = read_inspect_operands(walker, VERIFY_USAGE, VERIFY_HELP, nullptr, help_shown);
  if (help_shown) return 0;
  if (operands.size() != 1) throw usage_error{"verify needs exactly one FILE"};
  const std::string &path = operands[0];
  set_tool_activity("verifying " + show_host_text(path));
  try {
    loaded_block loaded = load_block_or_launcher(path);
    block_summary summary = check_whole_block(loaded.block);
    check_block_main_module(loaded.block);
    check_block_exec_program(loaded.block);
    print_summary(path, loaded, summary);
    std::cout << "verified: the launcher can unpack every record\n";
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &error) {
    std::cout.flush();
    print_problem("error", path, error.what());
    return EXIT_FAILED;
  }
  return 0;
}

int run_extract(int argc, char **argv) {
  argument_walker walker(argc, argv, 2);
  bool main_module_only = false;
  bool help_shown = false;
  std::vector<std::string> operands =
      read_inspect_operands(walker, EXTRACT_USAGE, EXTRACT_HELP, &main_module_only, help_shown);
  if (help_shown) return 0;
  if (operands.size() != 2) throw usage_error{"extract needs FILE and DIR"};
  const std::string &path = operands[0];
  set_tool_activity("extracting " + show_host_text(path) + " into " + show_host_text(operands[1]));
  try {
    loaded_block loaded = load_block_or_launcher(path);
    block_summary summary = extract_block(loaded.block, operands[1], main_module_only);
    std::cout << show_host_text(operands[1]) << ": "
              << (main_module_only ? "wrote the main module " + show_record_name(summary.main_module)
                                   : "wrote " + std::to_string(summary.records) + " files, " +
                                         std::to_string(summary.content_bytes) + " bytes")
              << "\n";
  } catch (const block_error &error) {
    std::cout.flush();
    print_problem("error", path, error.what());
    return EXIT_FAILED;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &error) {
    std::cout.flush();
    print_problem("error", "", error.what());
    return EXIT_FAILED;
  }
  return 0;
}

int run_notices(int argc, char **argv) {
  argument_walker walker(argc, argv, 2);
  std::string arg;
  bool option = false;
  while (walker.next(arg, option)) {
    if (option && is_help(arg)) {
      std::cout << NOTICES_USAGE << NOTICES_HELP;
      return 0;
    }
    throw usage_error{option ? "unknown option " + arg : "notices takes no operands"};
  }
  std::cout << embedded_launcher_notices();
  return 0;
}

int run(int argc, char **argv) {
  if (argc < 2) throw usage_error{"no verb given"};
  std::string verb = argv[1];
  if (is_help(verb)) {
    std::cout << MAIN_USAGE << MAIN_HELP;
    return 0;
  }
  if (verb == "--version") {
    if (argc > 2) throw usage_error{"--version takes no arguments"};
    std::cout << "tavrin " << TAVRIN_VERSION << "\n";
    return 0;
  }
  if (verb == "create") return run_create(argc, argv);
  if (verb == "exe") return run_exe_command(argc, argv);
  if (verb == "pack") return run_pack_command(argc, argv);
  if (verb == "list") return run_list(argc, argv);
  if (verb == "verify") return run_verify(argc, argv);
  if (verb == "extract") return run_extract(argc, argv);
  if (verb == "notices") return run_notices(argc, argv);
  throw usage_error{"unknown verb " + verb};
}

}  // namespace

int run_host_program(int argc, char **argv) {
  std::string verb = argc >= 2 ? argv[1] : "";
  try {
    return run(argc, argv);
  } catch (const usage_error &error) {
    std::cerr << "tavrin: " << error.message << "\n"
              << (verb == "create"    ? CREATE_USAGE
                  : verb == "list"    ? LIST_USAGE
                  : verb == "verify"  ? VERIFY_USAGE
                  : verb == "extract" ? EXTRACT_USAGE
                  : verb == "notices" ? NOTICES_USAGE
                                      : MAIN_USAGE);
    return EXIT_USAGE;
  } catch (const std::bad_alloc &) {
    // Whatever failed to allocate, one line that says what was being done;
    // the output, if any was begun, was removed on the way out.
    std::fputs("tavrin: error: out of memory while ", stderr);
    std::fputs(read_tool_activity(), stderr);
    std::fputs("\n", stderr);
    return EXIT_OUT_OF_MEMORY;
  } catch (const std::exception &error) {
    std::cerr << "tavrin: error: " << error.what() << "\n";
    return EXIT_FAILED;
  }
}
