#include "packer/signing/exe_signing.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "packer/host/block_file.h"
#include "packer/host/host_files.h"
#include "packer/signing/signer_process.h"

namespace {

constexpr char SIGNER[] = "osslsigncode";
constexpr char UNSIGNED_NAME[] = "unsigned.exe";
constexpr char SIGNED_NAME[] = "signed.exe";
constexpr char OUTPUT_NAME[] = "signer-output.txt";

bool is_file(const std::string &path) {
  host_entry_kind kind = HOST_ENTRY_OTHER;
  std::string error;
  return read_host_entry_kind(path, /*follow_links=*/true, kind, error) && kind == HOST_ENTRY_FILE;
}

bool is_whole_seconds(const std::string &text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string signing_time_of(const signing_options &options) {
  if (!options.signing_time.empty()) return options.signing_time;
  const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
  return epoch != nullptr ? epoch : "";
}

// The private folder and the files in it, removed when it goes.
struct work_folder {
  std::string path;
  std::vector<std::string> names;
  ~work_folder() { remove_signing_folder(path, names); }
  std::string file(const char *name) const { return path + HOST_PATH_SEPARATOR + name; }
};

}  // namespace

std::string check_signing_options(const signing_options &options) {
  if (options.pkcs12.empty()) {
    if (!options.password_file.empty() || !options.timestamp_url.empty() || !options.signing_time.empty()) {
      return "the signing options need --sign-pkcs12 FILE";
    }
    return "";
  }
  if (!is_file(options.pkcs12)) return "--sign-pkcs12 " + options.pkcs12 + ": no such file";
  if (!options.password_file.empty() && !is_file(options.password_file)) {
    return "--sign-password-file " + options.password_file + ": no such file";
  }
  std::string time = signing_time_of(options);
  if (!time.empty() && !is_whole_seconds(time)) {
    return "the signing time must be whole seconds since 1970, not '" + time + "'";
  }
  return "";
}

std::string sign_launcher_image(const signing_options &options, const std::string &image,
                                const std::string &shown_name) {
  std::string signed_image;
  sign_launcher_file(
      options,
      // A scratch file for the signer, removed with its folder: not worth a flush.
      [&](const std::string &unsigned_path) { write_file_atomically(unsigned_path, image, RENAME_UNFLUSHED); },
      shown_name, [&](const std::string &signed_path) { signed_image = read_whole_file(signed_path); });
  return signed_image;
}

void sign_launcher_file(const signing_options &options,
                        const std::function<void(const std::string &unsigned_path)> &write_unsigned,
                        const std::string &shown_name,
                        const std::function<void(const std::string &signed_path)> &take_signed) {
  work_folder folder{make_signing_folder(), {UNSIGNED_NAME, SIGNED_NAME, OUTPUT_NAME}};
  std::string unsigned_path = folder.file(UNSIGNED_NAME);
  std::string signed_path = folder.file(SIGNED_NAME);
  std::string output_path = folder.file(OUTPUT_NAME);
  write_unsigned(unsigned_path);
  std::vector<std::string> command = {SIGNER, "sign", "-pkcs12", make_absolute_host_path(options.pkcs12)};
  if (!options.password_file.empty()) {
    command.insert(command.end(), {"-readpass", make_absolute_host_path(options.password_file)});
  }
  if (!options.timestamp_url.empty()) command.insert(command.end(), {"-ts", options.timestamp_url});
  std::string time = signing_time_of(options);
  if (!time.empty()) command.insert(command.end(), {"-time", time});
  command.insert(command.end(), {"-in", unsigned_path, "-out", signed_path});
  if (!run_signer(command, output_path, folder.path, folder.names)) {
    std::string output;
    try {
      output = read_whole_file(output_path);
    } catch (const std::exception &) {
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    throw std::runtime_error(std::string(SIGNER) + " could not sign " + shown_name + ":\n" + output);
  }
  take_signed(signed_path);
}
