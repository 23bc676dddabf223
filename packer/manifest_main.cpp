// tavrin-manifest: what a launcher in cached mode checks its kept tree
// against, computed at build time from the block (bin/tavrin-exe --cache
// runs it). Prints
//   id HASH                 the block's content identifier
//   HASH<TAB>SIZE<TAB>NAME  one line per file record, in list order
// with HASH the content hash (16 lower-case hex digits) of the whole block
// or of the record's contents, and NAME in UTF-8. Exit status 0, or 1 for
// a block that cannot be read.
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <string>

#include "launcher/content_hash.h"
#include "packer/block_file.h"
#include "packer/block_reader.h"
#include "packer/host_console.h"
#include "packer/record_names.h"

namespace {

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

}  // namespace

int run_host_program(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: tavrin-manifest BLOCK\n", stderr);
    return 2;
  }
  try {
    std::string block = read_whole_file(argv[1]);
    std::string out = "id " + hex(hash_content(block.data(), block.size())) + "\n";
    for (const block_record &record : read_block(block)) {
      out += hex(hash_content(record.contents.data(), record.contents.size())) + "\t" +
             std::to_string(record.contents.size()) + "\t" + record_name_to_utf8(record.name) + "\n";
    }
    std::fputs(out.c_str(), stdout);
  } catch (const std::exception &error) {
    std::fprintf(stderr, "tavrin-manifest: error: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
