// The launcher's attached data block and build information: the sections
// .tavrin and .tvinfo that `tavrin exe` adds to the prebuilt launcher, found
// in the process's own mapped image through its section table. Both are
// read in place; nothing is copied.
#pragma once

#include <stddef.h>

#include "common/build_info_area.h"

// Finds both sections and checks the build information, once per process
// (later calls return at once). A launcher without a .tavrin section ends
// with "Error, couldn't find attached data header.", one whose .tvinfo
// section is missing or damaged with "Error, couldn't read the launcher's
// build information." (exit code 2 either way). The accessors below call it.
void load_launcher_sections();

// The block: the whole .tavrin section, its exact length.
const unsigned char *read_attached_block(size_t *length);

// The checked build information, and its strings as wide strings.
const build_info &read_launcher_build_info();
const wchar_t *read_build_string(build_string which);

// Tests only: programs that link the launcher's libraries carry no such
// sections; they hand in a block and a build information area (which must
// pass read_build_info, else the process aborts) before the first use.
// The bytes must outlive the process's use of them.
void use_launcher_sections_for_tests(const unsigned char *block, size_t block_length, const unsigned char *area,
                                     size_t area_length);
