#include "packer/verbs/pack_command.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "packer/verbs/app_signing.h"
#include "packer/host/block_file.h"
#include "packer/block/block_reader.h"
#include "packer/verbs/exe_command.h"
#include "packer/verbs/exec_records.h"
#include "packer/host/host_files.h"
#include "packer/verbs/pack_options.h"
#include "packer/verbs/pack_progress.h"
#include "packer/verbs/pack_sources.h"
#include "packer/verbs/record_list_stream.h"
#include "packer/verbs/tool_activity.h"
#include "packer/image/pe_checks.h"
#include "packer/block/record_names.h"
#include "packer/host/shown_text.h"

void (*after_pack_listing_for_tests)() = nullptr;

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

const char PACK_USAGE[] =
    "usage: tavrin pack [options] APP_DIR MAIN OUT.exe\n"
    "       tavrin pack --exec PROGRAM [--exec-arg ARG]... [options] APP_DIR OUT.exe\n";

const char PACK_HELP[] =
    "\n"
    "Packs the application folder APP_DIR into the launcher executable\n"
    "OUT.exe in one step: what tavrin create then tavrin exe would write,\n"
    "byte for byte, without a block file in between. Every file below APP_DIR\n"
    "becomes a record named by its path relative to APP_DIR (symbolic links as\n"
    "tavrin create treats them); MAIN, such a relative name ('/' or '\\'\n"
    "between folders, e.g. app.dll or bin\\app.dll), is the main module, the\n"
    "DLL whose run_code the launcher calls. Needs nothing but this program.\n"
    "\n"
    "an application that is a program (instead of MAIN):\n"
    "  --exec PROGRAM      run PROGRAM, an x86-64 Windows executable below\n"
    "                      APP_DIR (a path relative to it), with the launcher's\n"
    "                      standard handles, environment and current directory,\n"
    "                      and end with its exit code\n"
    "  --exec-arg ARG      a leading argument for PROGRAM, before the launcher's\n"
    "                      own; repeat for more, in order (one that begins with\n"
    "                      '-' as --exec-arg=-v). {APP_DIR} in ARG becomes the\n"
    "                      full path of the unpacked tree's folder at run time\n"
    "                      (--exec-arg {APP_DIR}\\app.js names a script of the\n"
    "                      tree wherever the user stands); {{APP_DIR}} gives the\n"
    "                      text {APP_DIR}; other braces stay as written\n"
    "                      The ready main module tavrin-exec.dll (carried inside\n"
    "                      this program) and the program record tavrin-exec.txt\n"
    "                      are packed at the top of the tree, beside APP_DIR's\n"
    "                      files, which must not use those names. PROGRAM runs\n"
    "                      from the unpacked tree in a job that ends it when the\n"
    "                      launcher is killed; if it cannot be started, the run\n"
    "                      ends with a message naming it and exit code 2.\n"
    "\n"
    "packing (see tavrin create --help):\n"
    "  --level N           Zstandard level, 1 to 22 (default 19); for development\n"
    "                      builds 3, which packs many times faster into a\n"
    "                      launcher about a quarter larger\n"
    "  --window-log N      a window of 2^N bytes, 10 to 27\n"
    "  --long              long-distance matching, window log 27\n"
    "  --max               maximum ratio: level 19, window log 27, long-distance\n"
    "                      matching\n"
    "  --threads N         compression threads (default: one per processor core)\n"
    "  --no-checksum       leave out the frame's content checksum\n"
    "  --follow-outside-links\n"
    "                      pack symbolic links whose target lies outside APP_DIR\n"
    "                      as copies of the target (default: refused)\n"
    "  -q, --quiet         no progress line and no summary\n"
    "\n"
    "building (see tavrin exe --help):\n"
    "  --company S, --product S, --version S, --file-version S,\n"
    "  --product-version S the build strings (defaults: Tavrin, Tavrin Launcher,\n"
    "                      1.0.0.0)\n"
    "  --icon FILE         icon file (.ico, or a square .png of 256 to 8192 pixels)\n"
    "  --console           console subsystem instead of GUI; for command-line\n"
    "                      programs\n"
    "  --cache             cached mode: keep the unpacked tree between runs; needs\n"
    "                      --product NAME, the application's own, unless\n"
    "                      --cache-root is given\n"
    "  --cache-check KIND  with --cache: stamp (default) or hash\n"
    "  --cache-root SPEC   path spec of the cache root, with --cache (default:\n"
    "                      {CACHE_DIR}\\{COMPANY}\\{PRODUCT}); see \"path specs\"\n"
    "                      below\n"
    "  -h, --help          show this help\n"
    "\n"
    "signing (Authenticode, through osslsigncode):\n"
    "  --sign-pkcs12 FILE  sign OUT.exe with the key and certificate in this\n"
    "                      PKCS#12 (.p12/.pfx) file\n"
    "  --sign-password-file FILE\n"
    "                      file whose first line is the PKCS#12 password\n"
    "  --timestamp-url URL RFC 3161 time-stamp server to counter-sign with\n"
    "  --signing-time SECONDS\n"
    "                      signing time (default: $SOURCE_DATE_EPOCH, else now)\n"
    "  --sign-app-files    also sign every unsigned PE file (DLL, EXE) of the\n"
    "                      application, tavrin-exec.dll included, before packing:\n"
    "                      copies are signed in memory, never the files in\n"
    "                      APP_DIR; files signed already keep their signature\n"
    "\n";

const char PACK_CHECKS_HELP[] =
    "Checked before packing: the options of both steps and the icon; every\n"
    "record name as the folder is listed; the main module (an x86-64 DLL that\n"
    "exports run_code) or the --exec program (an x86-64 executable, not a\n"
    "DLL) on the very bytes that go into the block, as they are read. The\n"
    "block is not decoded again (tavrin verify OUT.exe does that). An\n"
    "existing OUT.exe inside APP_DIR is not packed.\n"
    "\n"
    "On a terminal, a progress line on standard error shows the bytes packed\n"
    "of the total, the rate and the time left (not with --quiet, nor when\n"
    "standard error is not a terminal); a summary line follows on standard\n"
    "output once OUT.exe is written. The block is compressed as the files are\n"
    "read and goes straight into a temporary file beside OUT.exe (signed\n"
    "there first when asked), renamed over it at the end: memory stays about\n"
    "60 MB plus zstd's window and buffers per compression thread, whatever\n"
    "the application's size. A failed or interrupted run leaves the previous\n"
    "OUT.exe as it was and no temporary file behind. As with tavrin exe,\n"
    "OUT.exe is not flushed to disk: after a system crash or power loss soon\n"
    "after the run it may be the previous one or, on some file systems, empty\n"
    "or incomplete; run sync after it where that matters.\n"
    "\n"
    "Every launcher carries third-party code (Zstandard, parts of the mingw-w64\n"
    "and GCC runtimes) whose notices go along with your application: tavrin\n"
    "notices prints them.\n"
    "\n"
    "Exit status: 0 when OUT.exe was written, 1 when a check, packing, building\n"
    "or signing failed or was refused (a file that changed while it was packed\n"
    "is named), 2 for a usage error or when memory ran out (one line says what\n"
    "was being done); ended by signal N, it ends as the signal says (a shell\n"
    "shows 128+N).\n";

struct pack_command_options {
  std::string app_dir;
  std::string main_name;  // empty with --exec
  bool exec_given = false;
  std::string program;
  std::vector<std::string> leading_args;
  packing_choices packing;
  bool sign_app_files = false;
  exe_options launcher;  // block_path unused
};

// True when the help was asked for (and printed).
bool read_pack_options(int argc, char **argv, pack_command_options &options) {
  argument_walker walker(argc, argv, 2);
  std::vector<std::string> operands;
  std::string arg;
  bool option = false;
  while (walker.next(arg, option)) {
    if (!option) {
      operands.push_back(arg);
    } else if (arg == "-h" || arg == "--help") {
      std::cout << PACK_USAGE << PACK_HELP << PATH_SPEC_HELP << PACK_CHECKS_HELP;
      return true;
    } else if (arg == "--exec") {
      options.program = walker.value(arg);
      options.exec_given = true;
    } else if (arg == "--exec-arg") {
      options.leading_args.push_back(walker.value(arg));
    } else if (arg == "--sign-app-files") {
      walker.no_value(arg);
      options.sign_app_files = true;
    } else if (read_packing_option(walker, arg, options.packing)) {
      continue;
    } else {
      bool taken = false;
      try {
        taken = read_launcher_option(
            arg, [&] { return walker.value(arg); }, [&] { walker.no_value(arg); }, options.launcher);
      } catch (const launcher_usage_error &error) {
        throw usage_error{error.message};
      }
      if (!taken) throw usage_error{"unknown option " + arg};
    }
  }
  try {
    check_launcher_options(options.launcher);
  } catch (const launcher_usage_error &error) {
    throw usage_error{error.message};
  }
  if (options.sign_app_files && options.launcher.signing.pkcs12.empty()) {
    throw usage_error{"--sign-app-files needs --sign-pkcs12 FILE"};
  }
  if (!options.exec_given && !options.leading_args.empty()) throw usage_error{"--exec-arg needs --exec"};
  if (options.exec_given && options.program.empty()) throw usage_error{"--exec needs a PROGRAM"};
  if (operands.size() != (options.exec_given ? 2u : 3u)) {
    throw usage_error{"give APP_DIR OUT.exe with --exec, else APP_DIR MAIN OUT.exe"};
  }
  options.app_dir = operands.front();
  if (!options.exec_given) options.main_name = operands[1];
  if (!options.exec_given && options.main_name.empty()) throw usage_error{"MAIN must name the main module"};
  options.launcher.output_path = operands.back();
  return false;
}

bool is_kind(const std::string &path, host_entry_kind wanted) {
  host_entry_kind kind = HOST_ENTRY_OTHER;
  std::string error;
  return read_host_entry_kind(path, /*follow_links=*/true, kind, error) && kind == wanted;
}

// The checks of what goes into the block, made on the bytes that each
// record gets (after --sign-app-files signed them), so that a file
// replaced after it was listed cannot slip through: the main module (the
// first record) must be an x86-64 DLL that exports run_code; with --exec,
// the program's record an x86-64 executable. `is_checked` picks those
// records.
record_contents_check make_contents_check(const pack_command_options &options, const std::vector<pack_source> &sources,
                                          const std::u16string &program_name) {
  return [&options, &sources, program_name](const pack_source &source, const std::string &contents) {
    if (!options.exec_given && &source == &sources.front()) {
      std::string problem = check_main_module(contents);
      if (!problem.empty()) {
        // A program is packed with --exec, behind the ready main module.
        if (check_exec_program(contents).empty()) {
          problem += " (a program is packed with --exec: tavrin pack --exec " + show_host_text(options.main_name) +
                     " APP_DIR OUT.exe)";
        }
        throw launcher_refusal{"the main module " + show_host_text(source.path) + " " + problem + "; nothing was packed"};
      }
    }
    if (options.exec_given && fold_record_name_case(source.name) == program_name) {
      try {
        check_exec_program_contents(options.program, contents);
      } catch (const std::runtime_error &error) {
        throw launcher_refusal{error.what()};
      }
    }
  };
}

// Writes the application's block through `output`, compressed as the
// files are read, with the progress line. A file that cannot be read, or
// that changed since it was listed, is refused by name.
std::uint64_t write_application_block(const std::vector<pack_source> &sources, record_list_stream &list,
                                      const packing_choices &choices, const std::string &output_path,
                                      const block_output &output) {
  progress_line progress = begin_progress_line(choices.quiet);
  compress_progress report_progress;
  if (progress.enabled) {
    report_progress = [&](std::uint64_t done, std::uint64_t total) { show_progress(progress, done, total); };
  }
  std::uint64_t block_size = 0;
  try {
    block_size = write_block_stream(
        measure_record_list(sources), [&](char *data, std::size_t size) { return read_record_list(list, data, size); },
        output, make_pack_settings(choices), report_progress);
  } catch (const source_read_error &error) {
    end_progress_line(progress);
    throw launcher_refusal{error.what()};
  } catch (const std::bad_alloc &) {
    end_progress_line(progress);
    throw;
  } catch (const std::exception &error) {
    end_progress_line(progress);
    throw launcher_refusal{output_path + ": " + error.what()};
  }
  end_progress_line(progress);
  return block_size;
}

int pack_application(pack_command_options &options) {
  const std::string &output = options.launcher.output_path;
  set_tool_activity("checking the inputs of " + show_host_text(output));
  if (!is_kind(options.app_dir, HOST_ENTRY_FOLDER)) throw launcher_refusal{options.app_dir + ": not a folder"};
  if (is_kind(output, HOST_ENTRY_FOLDER)) throw launcher_refusal{output + ": is a folder"};
  std::vector<pack_source> made;
  if (options.exec_given) {
    try {
      made = make_exec_sources(options.app_dir, options.program, options.leading_args);
    } catch (const std::runtime_error &error) {
      throw launcher_refusal{error.what()};
    }
  }
  launcher_inputs inputs = read_launcher_inputs(options.launcher);

  set_tool_activity("listing " + show_host_text(options.app_dir));
  pack_report report;
  std::vector<pack_source> sources =
      collect_pack_sources({options.app_dir}, options.exec_given ? EXEC_MODULE_NAME : options.main_name, output,
                           report, options.packing.follow_outside_links, made);
  if (!print_pack_report(report)) return EXIT_FAILED;
  if (after_pack_listing_for_tests != nullptr) after_pack_listing_for_tests();
  if (options.sign_app_files) {
    set_tool_activity("signing the files of " + show_host_text(options.app_dir));
    try {
      sign_unsigned_app_files(options.launcher.signing, sources);
    } catch (const std::runtime_error &error) {
      throw launcher_refusal{error.what()};
    }
  }
  // The main module (with --exec, the program) is checked on the bytes
  // that go into the block, as they are read.
  std::u16string program_name = options.exec_given ? fold_record_name_case(exec_program_name(options.program)) : u"";
  auto is_checked = [&](const pack_source &source) {
    return options.exec_given ? fold_record_name_case(source.name) == program_name : &source == &sources.front();
  };
  if (options.exec_given && std::none_of(sources.begin(), sources.end(), is_checked)) {
    // It was there when checked, but the folder's listing did not hold it.
    throw launcher_refusal{options.program + ": no such file in APP_DIR"};
  }
  // The block goes straight into the launcher's temporary file as the
  // files are read: neither is ever in memory whole.
  set_tool_activity("packing " + show_host_text(options.app_dir) + " into " + show_host_text(output));
  record_list_stream list = begin_record_list(sources, /*hash_contents=*/options.launcher.cache,
                                              make_contents_check(options, sources, program_name), is_checked);
  std::uint64_t block_size = 0;
  write_launcher_stream(
      options.launcher, inputs,
      [&](const block_output &out) {
        block_size = write_application_block(sources, list, options.packing, output, out);
        return block_size;
      },
      [&] {
        std::vector<build_info_file_values> files;
        for (std::size_t i = 0; i < sources.size(); ++i) {
          files.push_back({sources[i].name, record_contents_size(sources[i]), list.content_hashes[i]});
        }
        return files;
      });
  if (!options.packing.quiet) {
    std::cout << show_host_text(output) << ": " << sources.size() << " files, " << measure_record_list(sources)
              << " bytes of records packed into " << block_size << " bytes; main module "
              << show_record_name(sources.front().name) << "\n";
  }
  return 0;
}

}  // namespace

int run_pack_command(int argc, char **argv) {
  pack_command_options options;
  try {
    if (read_pack_options(argc, argv, options)) return 0;
    return pack_application(options);
  } catch (const usage_error &error) {
    std::cerr << "tavrin: " << error.message << "\n" << PACK_USAGE;
    return EXIT_USAGE;
  } catch (const launcher_usage_error &error) {
    std::cerr << "tavrin: " << error.message << "\n" << PACK_USAGE;
    return EXIT_USAGE;
  } catch (const launcher_refusal &refusal) {
    std::cerr << "tavrin: error: " << refusal.message << "\n";
    return EXIT_FAILED;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &error) {
    std::cerr << "tavrin: error: " << error.what() << "\n";
    return EXIT_FAILED;
  }
}
