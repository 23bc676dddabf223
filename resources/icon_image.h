// Square 8-bit RGBA images, the unit of work of the icon tool, and the
// sizes of the images in every icon it writes.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// The icon group of a launcher: six square images, smallest first. 16 to
// 48 serve lists, title bars and the task bar at 100-150 % scaling; 64 and
// 128 serve large views and high-DPI screens; 256 serves the largest
// Explorer views. Windows picks the nearest size and scales the rest.
constexpr int ICON_SIZES[] = {16, 32, 48, 64, 128, 256};
constexpr size_t ICON_SIZE_COUNT = sizeof(ICON_SIZES) / sizeof(ICON_SIZES[0]);

// A square image, rows top to bottom, four bytes per pixel in the order
// R, G, B, A, alpha not premultiplied.
struct RgbaImage {
  int size = 0;
  std::vector<uint8_t> pixels;  // size * size * 4 bytes
};

RgbaImage make_blank_image(int size);
