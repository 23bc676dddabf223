// `tavrin exe`: writes a launcher executable around an attached data block,
// from the prebuilt launcher that travels inside the tavrin program. No
// compiler, linker or resource compiler is involved. `tavrin pack` takes
// the same launcher options and writes its launcher through the same
// functions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "packer/block/block_reader.h"
#include "packer/block/block_writer.h"

#include "packer/signing/exe_signing.h"
#include "packer/image/launcher_build_info.h"

// argv[1] is "exe". Returns the exit status: 0 written, 1 refused or
// failed, 2 usage error.
int run_exe_command(int argc, char **argv);

// Thrown by the functions below: a usage error (exit status 2) or a
// refusal (exit status 1), with its message.
struct launcher_usage_error {
  std::string message;
};
struct launcher_refusal {
  std::string message;
};

// The --help paragraph on path specs: the placeholders and their check.
extern const char PATH_SPEC_HELP[];

constexpr char DEFAULT_COMPANY[] = "Tavrin";
constexpr char DEFAULT_PRODUCT[] = "Tavrin Launcher";
constexpr char DEFAULT_VERSION[] = "1.0.0.0";

struct exe_options {
  std::string block_path;
  std::string output_path;
  std::string strings[BUILD_STRING_CACHE_ROOT_SPEC] = {DEFAULT_COMPANY, DEFAULT_PRODUCT, DEFAULT_VERSION,
                                                       DEFAULT_VERSION, DEFAULT_VERSION};
  std::string icon_path;
  bool unchecked = false;
  bool check_all = false;  // the whole block's check, not only its start's
  bool console = false;
  bool cache = false;
  std::string cache_check = "stamp";
  std::string cache_root;
  bool cache_root_given = false;
  signing_options signing;
};

// Takes `arg` when it is one of the options that shape the launcher: the
// five build strings, --icon, --console, --cache, --cache-check,
// --cache-root and the signing options. `value` gives an option's value
// (and throws when there is none), `no_value` refuses a value given to a
// flag. False when `arg` is none of them.
bool read_launcher_option(const std::string &arg, const std::function<std::string()> &value,
                          const std::function<void()> &no_value, exe_options &options);

// The checks once every option was read: the signing options, --cache-root
// only with --cache. Throws launcher_usage_error.
void check_launcher_options(const exe_options &options);

// What the launcher takes besides the block, read and checked before any
// slow work: the icon file's bytes (the default, a user's .ico, or the six
// sizes made from a user's square PNG) and the settings in UTF-16. Throws
// launcher_refusal or launcher_usage_error.
struct launcher_inputs {
  std::string icon;
  launcher_settings settings;
};
launcher_inputs read_launcher_inputs(const exe_options &options);

// Writes the launcher around `block`, which the caller has checked, to
// options.output_path: signed first when asked, through a temporary file
// beside it renamed into place unflushed (see write_pieces_atomically).
// `block_name` names the block in messages; `block_sum`, when given, is
// the block's part of the PE checksum, taken already; `before_rename`,
// when given, runs before the finished launcher is renamed into place and
// may refuse it by throwing; `done`, when given, is told of the block's
// bytes each pass over it has passed (see packer/block/block_reader.h).
// Throws launcher_refusal.
void write_launcher_file(const exe_options &options, const launcher_inputs &inputs, std::string_view block,
                         const std::string &block_name, const std::uint64_t *block_sum = nullptr,
                         const std::function<void()> &before_rename = {}, const block_bytes_done &done = {});

// Writes a block through `output` and returns its size.
using block_writing = std::function<std::uint64_t(const block_output &output)>;

// write_launcher_file for a block written as the launcher is: `write_block`
// writes it straight into the launcher's temporary file, after the
// prebuilt launcher whose headers are completed once the block's size and
// checksum are known, so that neither the block nor the launcher is ever
// in memory whole. In the cached mode `block_files` then gives the block's
// file records (names, sizes, content hashes) in block order. Signed when
// asked, through the signer's files. A launcher_refusal or std::bad_alloc
// from `write_block` passes on; other failures become a launcher_refusal.
void write_launcher_stream(const exe_options &options, const launcher_inputs &inputs, const block_writing &write_block,
                           const std::function<std::vector<build_info_file_values>()> &block_files);
