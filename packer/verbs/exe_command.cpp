#include "packer/verbs/exe_command.h"

#include <exception>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "packer/block/block_check.h"
#include "packer/host/block_file.h"
#include "packer/block/block_reader.h"
#include "packer/image/embedded_files.h"
#include "packer/signing/exe_signing.h"
#include "packer/host/host_files.h"
#include "packer/image/launcher_build_info.h"
#include "packer/image/launcher_resources.h"
#include "packer/image/launcher_writer.h"
#include "packer/host/mapped_file.h"
#include "packer/verbs/spec_expansion_check.h"
#include "packer/image/pe_checks.h"
#include "packer/block/record_names.h"
#include "packer/host/shown_text.h"
#include "packer/verbs/launched_modules.h"
#include "packer/verbs/tool_activity.h"
#include "base/content_hash.h"
#include "resources/icon_file.h"
#include "resources/icon_scale.h"

namespace {

constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
constexpr std::size_t COPY_BUFFER_BYTES = 1u << 20;

const char EXE_USAGE[] = "usage: tavrin exe [options] BLOCK OUT.exe\n";

const char EXE_HELP[] =
    "\n"
    "Writes the launcher executable OUT.exe around the attached data block\n"
    "BLOCK (made by tavrin create), from the prebuilt launcher inside this\n"
    "program: the block in a read-only section of its own (.tavrin), the\n"
    "build strings and the cached mode's values in another (.tvinfo), the\n"
    "icon group, version record and manifest in its resources. Needs no\n"
    "compiler or linker. The launcher is a GUI-subsystem program unless\n"
    "--console is given.\n"
    "\n"
    "options:\n"
    "  --company S          company name (default: Tavrin)\n"
    "  --product S          product name; OriginalFilename is this plus .exe\n"
    "                       (default: Tavrin Launcher)\n"
    "  --version S          value of {VERSION} (default: 1.0.0.0)\n"
    "  --file-version S     FileVersion and {FILE_VERSION} (default: 1.0.0.0)\n"
    "  --product-version S  ProductVersion and {PRODUCT_VERSION} (default: 1.0.0.0)\n"
    "  --icon FILE          icon file (.ico, or a square .png of 256 to 8192\n"
    "                       pixels from which the six icon sizes are made);\n"
    "                       default: the project's own\n"
    "  --console            console subsystem instead of GUI: started from a\n"
    "                       console, the launcher holds it (the shell waits) and\n"
    "                       shares it with the application; for command-line\n"
    "                       programs, e.g. with tavrin pack --exec\n"
    "  --cache              cached mode: keep the unpacked tree between runs,\n"
    "                       checked at every start (see the README); elevated\n"
    "                       runs still unpack per run. Needs --product NAME, the\n"
    "                       application's own, unless --cache-root is given: the\n"
    "                       default root is named after the product, and\n"
    "                       launchers sharing a root remove each other's trees\n"
    "  --cache-check KIND   with --cache, what every start checks of each kept\n"
    "                       file besides its size: stamp, its write time fixed\n"
    "                       at build time (any write changes it); hash, also its\n"
    "                       contents (slower; catches damage below the file\n"
    "                       system too) (default: stamp)\n"
    "  --cache-root SPEC    path spec of the folder that holds the kept trees,\n"
    "                       with --cache (default: {CACHE_DIR}\\{COMPANY}\\{PRODUCT});\n"
    "                       see \"path specs\" below\n"
    "  --check-all          check the whole block before writing, as tavrin\n"
    "                       verify does: every record decoded, the content\n"
    "                       checksum, every name and their collisions, and for\n"
    "                       an --exec block the program its program record\n"
    "                       names (slower: the whole frame is decoded)\n"
    "  --unchecked          write around the block as it is, damaged or not,\n"
    "                       without checking it, its main module or the cache\n"
    "                       root (for tests of the launcher's own error paths)\n"
    "  -h, --help           show this help\n"
    "\n"
    "signing (Authenticode, through osslsigncode):\n"
    "  --sign-pkcs12 FILE   sign with the key and certificate in this PKCS#12\n"
    "                       (.p12/.pfx) file\n"
    "  --sign-password-file FILE\n"
    "                       file whose first line is the PKCS#12 password\n"
    "                       (default: no password); never on a command line\n"
    "  --timestamp-url URL  RFC 3161 time-stamp server to counter-sign with\n"
    "                       (needs the network; the result then differs from run\n"
    "                       to run)\n"
    "  --signing-time SECONDS\n"
    "                       signing time in seconds since 1970 (default:\n"
    "                       $SOURCE_DATE_EPOCH, else the current time); fixed,\n"
    "                       the same inputs give the same file\n"
    "\n";

const char EXE_CHECKS_HELP[] =
    "Checks, before OUT.exe is replaced (not with --unchecked): the block's\n"
    "layout (header, padding, trailing length), its frame's header (a window\n"
    "within the launcher's limit, no dictionary) and extent, found from the\n"
    "frame's block headers without decoding them, and its first record,\n"
    "decoded alone: a name the launcher can honour, and an x86-64 DLL that\n"
    "exports run_code. The records after the first (that they decode, their\n"
    "names) and the content checksum are checked only with --check-all or by\n"
    "tavrin verify, which would cost the whole frame's decoding; the launcher\n"
    "itself refuses, when it unpacks, a name that could lead out of its\n"
    "folder. tavrin create checks every block it writes.\n"
    "\n"
    "OUT.exe is written to a temporary file beside it (signed first when\n"
    "asked) and renamed over it: other programs see the previous OUT.exe or\n"
    "the whole new one, never a part, and a failed or interrupted run leaves\n"
    "the previous OUT.exe as it was and no temporary file behind. As with cp\n"
    "or a linker, the system writes OUT.exe to disk in its own time: after a\n"
    "system crash or power loss soon after the run, OUT.exe may be the\n"
    "previous one or, on some file systems, empty or incomplete; run sync\n"
    "after it where that matters. The same inputs give the same OUT.exe, byte\n"
    "for byte.\n"
    "\n"
    "Exit status: 0 when OUT.exe was written, 1 when a check or signing\n"
    "failed, 2 for a usage error or when memory ran out (one line says what\n"
    "was being done); ended by signal N, it ends as the signal says (a shell\n"
    "shows 128+N).\n";

}  // namespace

const char PATH_SPEC_HELP[] =
    "path specs: text with placeholders that the launcher fills in at run time,\n"
    "names compared ignoring case:\n"
    "  {TEMP}               the user's temporary folder\n"
    "  {HOME}               the user's profile folder (C:\\Users\\NAME)\n"
    "  {CACHE_DIR}          the user's local application data\n"
    "                       (C:\\Users\\NAME\\AppData\\Local)\n"
    "  {COMPANY}, {PRODUCT}, {VERSION}, {FILE_VERSION}, {PRODUCT_VERSION}\n"
    "                       the build strings\n"
    "  {PROGRAM}, {PROGRAM_BASE}, {PROGRAM_DIR}\n"
    "                       the launcher's argv[0] as the user typed it (often a\n"
    "                       bare name), without .exe, its folder (. for none)\n"
    "  {PID}, {TIME}, {TIME_US}, {RANDOM}\n"
    "                       the launcher's process id, the start time (100 ns\n"
    "                       units since 1601), its microsecond, a random token\n"
    "Every path spec is expanded here once against a sample environment\n"
    "(folders below C:\\Users\\user, argv[0] app.exe): an unknown placeholder,\n"
    "an unbalanced brace, an expansion past the launcher's 4095 characters or\n"
    "a cache root that is not absolute (C:\\..., \\\\server\\share\\...) is\n"
    "refused, naming the option and the placeholder, and nothing is written.\n"
    "\n";

namespace {

using usage_problem = launcher_usage_error;
using refusal = launcher_refusal;

// The value of an option given as "--opt value" or "--opt=value".
std::string take_value(const std::vector<std::string> &args, std::size_t &i, const std::string &option,
                       const std::string *inline_value) {
  if (inline_value != nullptr) return *inline_value;
  if (i + 1 >= args.size()) throw usage_problem{option + " needs a value"};
  return args[++i];
}

// True when `arg` was a help request (help printed).
bool read_exe_options(int argc, char **argv, exe_options &options) {
  std::vector<std::string> args(argv + 2, argv + argc);
  std::vector<std::string> operands;
  bool operands_only = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (operands_only || arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    std::string inline_text;
    const std::string *inline_value = nullptr;
    std::size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      inline_text = arg.substr(equals + 1);
      inline_value = &inline_text;
      arg.resize(equals);
    }
    if (arg == "-h" || arg == "--help") {
      std::cout << EXE_USAGE << EXE_HELP << PATH_SPEC_HELP << EXE_CHECKS_HELP;
      return true;
    } else if (arg == "--unchecked" || arg == "--check-all") {
      if (inline_value != nullptr) throw usage_problem{arg + " takes no value"};
      (arg == "--unchecked" ? options.unchecked : options.check_all) = true;
    } else if (!read_launcher_option(
                   arg, [&] { return take_value(args, i, arg, inline_value); },
                   [&] {
                     if (inline_value != nullptr) throw usage_problem{arg + " takes no value"};
                   },
                   options)) {
      throw usage_problem{"unknown option " + arg};
    }
  }
  if (operands.size() != 2) throw usage_problem{"exe needs BLOCK and OUT.exe"};
  options.block_path = operands[0];
  options.output_path = operands[1];
  check_launcher_options(options);
  if (options.unchecked && options.check_all) throw usage_problem{"--check-all and --unchecked exclude each other"};
  return false;
}

std::u16string to_utf16(const std::string &text, const char *what) {
  std::u16string wide;
  if (!utf8_to_utf16(text, wide)) throw usage_problem{std::string(what) + " is not valid text (UTF-8)"};
  if (wide.find(u'\0') != std::u16string::npos) throw usage_problem{std::string(what) + " holds a NUL character"};
  return wide;
}

// The kind of what `path` names, links followed; HOST_ENTRY_OTHER when
// nothing can be read there.
host_entry_kind read_kind(const std::string &path) {
  host_entry_kind kind = HOST_ENTRY_OTHER;
  std::string error;
  return read_host_entry_kind(path, /*follow_links=*/true, kind, error) ? kind : HOST_ENTRY_OTHER;
}

bool is_folder(const std::string &path) { return read_kind(path) == HOST_ENTRY_FOLDER; }

bool is_file(const std::string &path) { return read_kind(path) == HOST_ENTRY_FILE; }

// The block's part of the PE checksum, summed on a thread of its own from
// construction on; finish() waits for it. A check that throws meanwhile
// leaves through the destructor, which waits too.
// The mapped block is passed over in slices of this many bytes (even, so
// that each slice of the PE checksum starts at an even offset), each
// slice's pages let go after it: little of a large block is ever resident.
constexpr std::size_t BLOCK_SLICE_BYTES = 4u << 20;

std::uint64_t sum_block(std::string_view block, const block_bytes_done &done) {
  std::uint64_t sum = 0;
  for (std::size_t at = 0; at < block.size(); at += BLOCK_SLICE_BYTES) {
    std::string_view slice = block.substr(at, BLOCK_SLICE_BYTES);
    sum = add_to_pe_checksum(sum, slice);
    done(at, at + slice.size());
  }
  return sum;
}

// Writes the launcher's pieces, the block slice by slice.
void write_launcher_pieces(output_sink &sink, const launcher_image &image, const block_bytes_done &done) {
  write_output(sink, image.head.data(), image.head.size());
  for (std::size_t at = 0; at < image.block.size(); at += BLOCK_SLICE_BYTES) {
    std::string_view slice = image.block.substr(at, BLOCK_SLICE_BYTES);
    write_output(sink, slice.data(), slice.size());
    done(at, at + slice.size());
  }
  write_output(sink, image.tail.data(), image.tail.size());
}

struct block_summing {
  std::uint64_t sum = 0;
  std::thread thread;

  block_summing(std::string_view block, const block_bytes_done &done)
      : thread([this, block, done] { sum = sum_block(block, done); }) {}
  ~block_summing() {
    if (thread.joinable()) thread.join();
  }
  const std::uint64_t *finish() {
    thread.join();
    return &sum;
  }
};

// The block's check and its main module's, before OUT.exe is replaced: by
// default the block's start (the frame decoded up to the end of the first
// record), with `check_all` the whole block.
void check_block_for_launcher(const std::string &path, std::string_view block, bool check_all,
                              const block_bytes_done &done) {
  const char *const NOTHING_WRITTEN = " (nothing was written; --unchecked builds it anyway)";
  if (block.compare(0, 2, "MZ") == 0) {
    throw refusal{path + " is a Windows executable, not a block (tavrin create writes blocks)" + NOTHING_WRITTEN};
  }
  block_start start;
  try {
    if (check_all) check_whole_block(block, done);
    start = check_block_start(block, done);
    if (check_all) check_block_exec_program(block, done);
  } catch (const block_error &error) {
    throw refusal{std::string("the block is refused: ") + error.what() + NOTHING_WRITTEN};
  }
  std::string problem = check_main_module(start.main_module_contents);
  if (!problem.empty()) {
    throw refusal{"the main module (first record) \"" + show_record_name(start.main_module) + "\" " + problem +
                  NOTHING_WRITTEN};
  }
}

// The icon file's bytes: the default, a user's .ico, or the six sizes made
// from a user's square PNG.
std::string load_icon(const std::string &path) {
  if (path.empty()) return std::string(embedded_default_icon());
  if (!is_file(path)) throw refusal{path + ": no such icon file"};
  set_tool_activity("reading the icon " + show_host_text(path));
  // The file's start tells its kind; an .ico is read whole only when it is
  // no larger than any real icon.
  const std::string ICO_START("\0\0\1\0", 4);
  std::string bytes;
  try {
    bytes = read_file_start(path, 8);
  } catch (const std::runtime_error &error) {
    throw refusal{path + ": " + error.what()};
  }
  if (bytes.compare(0, 4, ICO_START) == 0) {
    try {
      bytes = read_whole_file(path, MAX_ICON_FILE_BYTES);
    } catch (const std::runtime_error &error) {
      throw refusal{path + ": the icon file: " + error.what() + " (a real icon is smaller)"};
    }
    std::string problem = check_icon_file(bytes);
    if (!problem.empty()) throw refusal{path + ": " + problem};
    return bytes;
  }
  if (bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) throw refusal{path + ": not an .ico or .png file"};
  RgbaImage source;
  std::string error;
  if (!read_source_png(path, &source, &error)) throw refusal{error};
  std::vector<int> sizes(ICON_SIZES, ICON_SIZES + ICON_SIZE_COUNT);
  std::vector<std::vector<std::uint8_t>> pngs(ICON_SIZE_COUNT);
  for (std::size_t i = 0; i < ICON_SIZE_COUNT; ++i) {
    if (!encode_png(scale_image_down(source, sizes[i]), &pngs[i], &error)) throw refusal{error};
  }
  std::vector<std::uint8_t> icon = build_icon_file(sizes, pngs);
  return std::string(icon.begin(), icon.end());
}

launcher_resources make_resources(const launcher_inputs &inputs) {
  const launcher_settings &settings = inputs.settings;
  launcher_resources resources;
  resources.icon_file = inputs.icon;
  resources.manifest = embedded_manifest();
  resources.version = {settings.strings[BUILD_STRING_COMPANY], settings.strings[BUILD_STRING_PRODUCT],
                       settings.strings[BUILD_STRING_FILE_VERSION], settings.strings[BUILD_STRING_PRODUCT_VERSION]};
  return resources;
}

// Copies the file at `from` to `to` through a temporary file beside it,
// one buffer at a time.
void copy_file_atomically(const std::string &from, const std::string &to) {
  host_handle source = open_host_file_to_read(from);
  write_stream_atomically(to, RENAME_UNFLUSHED, [&](output_sink &sink) {
    std::string buffer(COPY_BUFFER_BYTES, '\0');
    while (std::size_t got = read_host_file(source, buffer.data(), buffer.size())) write_output(sink, buffer.data(), got);
  });
}

// The block stays mapped for the process's life, read on demand, and each
// pass over it lets the pages it passed go.
int write_exe(const exe_options &options) {
  set_tool_activity("writing " + show_host_text(options.output_path) + " around " + show_host_text(options.block_path));
  if (!is_file(options.block_path)) throw refusal{options.block_path + ": no such file"};
  if (is_folder(options.output_path)) throw refusal{options.output_path + ": is a folder"};
  mapped_file mapped;
  try {
    mapped = map_whole_file(options.block_path, MAP_ON_DEMAND);
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &error) {
    throw refusal{options.block_path + ": " + error.what()};
  }
  std::string_view block = view_of(mapped);
  if (block.empty()) throw refusal{options.block_path + ": empty, not a block"};
  const block_bytes_done done = [&](std::size_t begin, std::size_t end) { release_mapped_bytes(mapped, begin, end); };
  if (options.unchecked) {
    std::uint64_t sum = sum_block(block, done);
    write_launcher_file(options, read_launcher_inputs(options), block, options.block_path, &sum, {}, done);
    return 0;
  }
  // The block's check runs on a thread of its own, beside the PE
  // checksum's pass over the block (another thread), the reading of the
  // icon and strings and the writing of the temporary file. The rename
  // waits for the check, and a refusal removes the temporary file: OUT.exe
  // is only ever replaced by a launcher whose block passed. A refusal of the
  // block comes before any other failure, as when the steps ran in turn.
  block_summing summing(block, done);
  std::exception_ptr check_failure;
  std::thread checking([&] {
    try {
      check_block_for_launcher(options.block_path, block, options.check_all, done);
    } catch (...) {
      check_failure = std::current_exception();
    }
  });
  const std::function<void()> wait_for_check = [&] {
    if (checking.joinable()) checking.join();
    if (check_failure) std::rethrow_exception(check_failure);
  };
  try {
    launcher_inputs inputs = read_launcher_inputs(options);
    write_launcher_file(options, inputs, block, options.block_path, summing.finish(), wait_for_check, done);
  } catch (...) {
    wait_for_check();
    throw;
  }
  wait_for_check();
  return 0;
}

}  // namespace

bool read_launcher_option(const std::string &arg, const std::function<std::string()> &value,
                          const std::function<void()> &no_value, exe_options &options) {
  const char *const string_options[] = {"--company", "--product", "--version", "--file-version",
                                        "--product-version"};
  for (std::size_t s = 0; s < BUILD_STRING_CACHE_ROOT_SPEC; ++s) {
    if (arg == string_options[s]) {
      options.strings[s] = value();
      return true;
    }
  }
  if (arg == "--icon") {
    options.icon_path = value();
  } else if (arg == "--console") {
    no_value();
    options.console = true;
  } else if (arg == "--cache") {
    no_value();
    options.cache = true;
  } else if (arg == "--cache-check") {
    options.cache_check = value();
    if (options.cache_check != "stamp" && options.cache_check != "hash") {
      throw usage_problem{"--cache-check takes stamp or hash, not '" + options.cache_check + "'"};
    }
  } else if (arg == "--cache-root") {
    options.cache_root = value();
    options.cache_root_given = true;
  } else if (arg == "--sign-pkcs12") {
    options.signing.pkcs12 = value();
  } else if (arg == "--sign-password-file") {
    options.signing.password_file = value();
  } else if (arg == "--timestamp-url") {
    options.signing.timestamp_url = value();
  } else if (arg == "--signing-time") {
    options.signing.signing_time = value();
  } else {
    return false;
  }
  return true;
}

void check_launcher_options(const exe_options &options) {
  std::string problem = check_signing_options(options.signing);
  if (!problem.empty()) throw usage_problem{problem};
  if (options.cache_root_given && !options.cache) throw usage_problem{"--cache-root needs --cache"};
  if (options.cache_root_given && options.cache_root.empty()) throw usage_problem{"--cache-root needs a path spec"};
  // The default root is named after the product: launchers of two
  // applications that both kept the default would share it, and each one's
  // sweep would remove the other's tree as another version.
  if (options.cache && !options.cache_root_given && options.strings[BUILD_STRING_PRODUCT] == DEFAULT_PRODUCT) {
    throw usage_problem{"--cache needs --product NAME, the application's own (the default cache root is "
                        "{CACHE_DIR}\\{COMPANY}\\{PRODUCT}, shared by every launcher of the default product), "
                        "or --cache-root SPEC"};
  }
}

launcher_inputs read_launcher_inputs(const exe_options &options) {
  launcher_inputs inputs;
  inputs.icon = load_icon(options.icon_path);
  launcher_settings &settings = inputs.settings;
  const char *const names[] = {"--company", "--product", "--version", "--file-version", "--product-version"};
  for (std::size_t i = 0; i < BUILD_STRING_CACHE_ROOT_SPEC; ++i) settings.strings[i] = to_utf16(options.strings[i], names[i]);
  settings.cached_mode = options.cache;
  settings.check_contents = options.cache_check == "hash";
  settings.cache_root_spec = to_utf16(options.cache_root_given ? options.cache_root : DEFAULT_CACHE_ROOT_SPEC,
                                      "--cache-root");
  if (settings.cached_mode && !options.unchecked) {
    spec_build_strings strings{settings.strings[BUILD_STRING_COMPANY], settings.strings[BUILD_STRING_PRODUCT],
                               settings.strings[BUILD_STRING_VERSION], settings.strings[BUILD_STRING_FILE_VERSION],
                               settings.strings[BUILD_STRING_PRODUCT_VERSION]};
    std::string problem = check_cache_root_spec(options.cache_root_given ? "--cache-root" : "the default cache root",
                                                settings.cache_root_spec, strings);
    if (!problem.empty()) throw refusal{problem + "; nothing was written"};
  }
  return inputs;
}

namespace {

// Runs `write`, which writes the launcher: a failure of the output names
// it; refusals (the signer's name what it signs) and a failed allocation
// pass on as they are.
void write_output_file(const exe_options &options, const std::function<void()> &write) {
  try {
    write();
  } catch (const refusal &) {
    throw;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &error) {
    throw refusal{options.output_path + ": " + error.what()};
  }
}

}  // namespace

void write_launcher_file(const exe_options &options, const launcher_inputs &inputs, std::string_view block,
                         const std::string &block_name, const std::uint64_t *block_sum,
                         const std::function<void()> &before_rename, const block_bytes_done &done) {
  const block_bytes_done keep = [](std::size_t, std::size_t) {};
  const block_bytes_done &passed = done ? done : keep;
  const launcher_settings &settings = inputs.settings;
  build_info_values values;
  try {
    values = make_launcher_build_info(settings, block, done);
  } catch (const block_error &error) {
    throw refusal{block_name + ": cannot read the block's records for --cache: " + error.what()};
  }

  launcher_resources resources = make_resources(inputs);
  std::string_view stub = options.console ? embedded_console_stub() : embedded_gui_stub();
  std::string build_info = write_build_info(values);
  launcher_image image = write_launcher_image(stub, block, build_info, resources, block_sum);
  // Not flushed before the rename, as cp and linkers do not flush theirs:
  // the flush alone took longer than copying the bytes.
  if (options.signing.pkcs12.empty()) {
    write_output_file(options, [&] {
      write_stream_atomically(
          options.output_path, RENAME_UNFLUSHED, [&](output_sink &sink) { write_launcher_pieces(sink, image, passed); },
          before_rename);
    });
    return;
  }
  // Only a launcher that may be written is signed. The pieces go to the
  // signer's file and the signed file is copied out, neither of them held
  // in memory whole.
  if (before_rename) before_rename();
  sign_launcher_file(
      options.signing,
      [&](const std::string &unsigned_path) {
        write_stream_atomically(unsigned_path, RENAME_UNFLUSHED,
                                [&](output_sink &sink) { write_launcher_pieces(sink, image, passed); });
      },
      options.output_path,
      [&](const std::string &signed_path) {
        write_output_file(options, [&] { copy_file_atomically(signed_path, options.output_path); });
      });
}

void write_launcher_stream(const exe_options &options, const launcher_inputs &inputs, const block_writing &write_block,
                           const std::function<std::vector<build_info_file_values>()> &block_files) {
  const launcher_settings &settings = inputs.settings;
  launcher_resources resources = make_resources(inputs);
  std::string_view stub = options.console ? embedded_console_stub() : embedded_gui_stub();
  auto write_unsigned = [&](output_sink &sink) {
    // The stub holds the head's place until the block's size and checksum
    // complete its headers.
    write_output(sink, stub.data(), stub.size());
    pe_checksum_pieces block_sum;
    content_hash_state block_hash;
    begin_content_hash(&block_hash);
    std::uint64_t block_size = write_block([&](const char *data, std::size_t size) {
      write_output(sink, data, size);
      add_pe_checksum_piece(block_sum, data, size);
      if (settings.cached_mode) add_to_content_hash(&block_hash, data, size);
    });
    build_info_values values =
        make_launcher_build_info_from(settings, finish_content_hash(&block_hash),
                                      settings.cached_mode ? block_files() : std::vector<build_info_file_values>{});
    std::string build_info = write_build_info(values);
    launcher_image image =
        write_launcher_image_around(stub, block_size, finish_pe_checksum_pieces(block_sum), build_info, resources);
    write_output(sink, image.tail.data(), image.tail.size());
    write_output_at(sink, 0, image.head.data(), image.head.size());
  };
  if (options.signing.pkcs12.empty()) {
    write_output_file(options, [&] { write_stream_atomically(options.output_path, RENAME_UNFLUSHED, write_unsigned); });
    return;
  }
  sign_launcher_file(
      options.signing,
      [&](const std::string &unsigned_path) { write_stream_atomically(unsigned_path, RENAME_UNFLUSHED, write_unsigned); },
      options.output_path,
      [&](const std::string &signed_path) {
        write_output_file(options, [&] { copy_file_atomically(signed_path, options.output_path); });
      });
}

int run_exe_command(int argc, char **argv) {
  exe_options options;
  try {
    if (read_exe_options(argc, argv, options)) return 0;
    return write_exe(options);
  } catch (const usage_problem &problem) {
    std::cerr << "tavrin: " << problem.message << "\n" << EXE_USAGE;
    return EXIT_USAGE;
  } catch (const refusal &problem) {
    std::cerr << "tavrin: error: " << problem.message << "\n";
    return EXIT_FAILED;
  } catch (const std::bad_alloc &) {
    throw;
  } catch (const std::exception &error) {
    std::cerr << "tavrin: error: " << error.what() << "\n";
    return EXIT_FAILED;
  }
}
