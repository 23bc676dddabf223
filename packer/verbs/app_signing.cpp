#include "packer/verbs/app_signing.h"

#include <stdexcept>
#include <string>

#include "packer/host/block_file.h"
#include "packer/image/pe_checks.h"
#include "packer/block/record_names.h"

int sign_unsigned_app_files(const signing_options &options, std::vector<pack_source> &sources) {
  int signed_count = 0;
  for (pack_source &source : sources) {
    std::string contents;
    if (source.in_memory) {
      contents = source.contents;
    } else {
      try {
        // Only a file that begins as a PE image does is read whole: the
        // application's other files, however large, are left to the packing.
        if (read_file_start(source.path, 2) != "MZ") continue;
        contents = read_whole_file(source.path);
      } catch (const std::runtime_error &error) {
        throw std::runtime_error(source.path + ": " + error.what());
      }
    }
    if (!is_unsigned_pe_image(contents)) continue;
    source.contents = sign_launcher_image(options, contents, record_name_to_utf8(source.name));
    source.in_memory = true;
    ++signed_count;
  }
  return signed_count;
}
