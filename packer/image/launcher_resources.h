// The resource section (.rsrc) of a launcher: its icon group, version
// record and application manifest, laid out as the resource compiler and
// linker lay them out: the type, name and language directories, the data
// entries, then the data, each at a multiple of 8. Every resource has the
// language English (US), 0x0409, and the integer name 1 (the icon images
// 1 to N).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "packer/image/version_record.h"

struct launcher_resources {
  std::string_view icon_file;  // an .ico file's bytes
  std::string_view manifest;   // the application manifest (XML)
  version_strings version;
};

// The most an .ico file may hold. A real icon holds one image per size and
// colour depth, a few dozen at most (Windows' own sets: 9 sizes from 16 to
// 256 pixels in 3 depths), and its largest image, 256 pixels square in 32
// bits uncompressed, takes 270,376 bytes; so 256 images and 16 MiB, in the
// file and summed over its images (entries may share one image's bytes,
// and each becomes a resource of its own), leave room for any real icon
// while the launcher's resources stay small.
constexpr std::size_t MAX_ICON_IMAGES = 256;
constexpr std::size_t MAX_ICON_FILE_BYTES = 16u << 20;

// Checks an .ico file: the directory, from 1 to MAX_ICON_IMAGES images,
// every image inside the file and a PNG or a DIB with a valid header (the
// pixels its header calls for inside the image), at most
// MAX_ICON_FILE_BYTES in the file and in its images summed. Reads only the
// bytes given and allocates nothing for the images. Returns the reason it
// cannot serve as the icon group, or the empty string.
std::string check_icon_file(std::string_view icon_file);

// The section's bytes for a section at the virtual address
// `section_address` (data entries hold virtual addresses). The icon file
// must pass check_icon_file.
std::string write_resource_section(const launcher_resources &resources, std::uint32_t section_address);
