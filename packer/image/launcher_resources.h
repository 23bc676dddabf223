// The resource section (.rsrc) of a launcher: its icon group, version
// record and application manifest, laid out as the resource compiler and
// linker lay them out: the type, name and language directories, the data
// entries, then the data, each at a multiple of 8. Every resource has the
// language English (US), 0x0409, and the integer name 1 (the icon images
// 1 to N).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "packer/image/version_record.h"

struct launcher_resources {
  std::string_view icon_file;  // an .ico file's bytes
  std::string_view manifest;   // the application manifest (XML)
  version_strings version;
};

// Checks an .ico file: the directory, at least one image, every image
// inside the file. Returns the reason it cannot serve as the icon group, or
// the empty string.
std::string check_icon_file(std::string_view icon_file);

// The section's bytes for a section at the virtual address
// `section_address` (data entries hold virtual addresses). The icon file
// must pass check_icon_file.
std::string write_resource_section(const launcher_resources &resources, std::uint32_t section_address);
