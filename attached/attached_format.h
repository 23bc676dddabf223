// The attached data block in the launcher's read-only data (the section
// .tavrin, see launcher/launcher_sections.h): 'K' 'A' 'Y', one Zstandard
// frame holding the record list, zero padding to a multiple of 8 and the
// trailing length (the bytes in front of it).
#pragma once

#include <stddef.h>

// The next unread byte of the block and the number of bytes from there to
// the block's end. The cursor starts at the block's first byte.
const unsigned char *attached_data_cursor();
size_t attached_data_remaining();

// Reads the three header bytes, moves the cursor past them and returns only
// if they are 'K' 'A' 'Y'; otherwise "Error, couldn't find attached data
// header." on standard output and exit code 2.
void check_attached_data_header();

// Tests only: makes the cursor read another block from its first byte.
void use_attached_data_for_tests(const unsigned char *block, size_t length);
