// PNG and ICO encoding for the icon tool. Functions that can fail return
// false and put a one-line reason (without the program name) in *error.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "resources/icon_image.h"

// Bounds of the square PNG that --from-png accepts, in pixels per side:
// nothing smaller than the largest icon image, nothing so large that the
// reduction would need gigabytes.
constexpr int MIN_SOURCE_PIXELS = 256;
constexpr int MAX_SOURCE_PIXELS = 8192;

// Reads a PNG file of any colour type and depth as 8-bit RGBA. Refuses
// images that are not square or lie outside the bounds above.
bool read_source_png(const std::string &path, RgbaImage *image, std::string *error);

// Encodes image as a PNG with colour type 6 (RGBA), 8 bits per channel.
// The bytes depend only on the pixels (no time stamp).
bool encode_png(const RgbaImage &image, std::vector<uint8_t> *png, std::string *error);

// Lays out an ICO file: the directory, then the images in the order
// given, each a PNG of the size that its directory entry states.
std::vector<uint8_t> build_icon_file(const std::vector<int> &sizes,
                                     const std::vector<std::vector<uint8_t>> &pngs);

// Writes bytes to path, replacing any existing file: a temporary file
// beside it is renamed over it, so that path is untouched or complete.
bool write_binary_file(const std::string &path, const std::vector<uint8_t> &bytes,
                       std::string *error);
