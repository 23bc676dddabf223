// Writes the build information area (common/build_info_area.h) from its
// values: by `tavrin exe` for every launcher, and by the tests for the
// programs that link the launcher's libraries without a launcher image.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "common/build_info_area.h"

struct build_info_file_values {
  std::u16string name;  // the record name, '\' between folders
  uint64_t size;
  uint64_t hash;
};

struct build_info_values {
  std::u16string strings[BUILD_STRING_COUNT];
  bool cached_mode = false;
  bool check_contents = false;
  uint64_t file_stamp = 0;
  std::vector<build_info_file_values> files;
};

// The area's bytes: the header, the file table, then the strings in
// build_string order and the record names in table order. The same values
// give the same bytes. Throws std::length_error when the area would pass
// 4 GiB.
std::string write_build_info(const build_info_values &values);
