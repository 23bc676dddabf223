/*
 * Allocates square RGBA images with every byte zero, hence fully transparent.
 */
#include "resources/icon_image.h"

RgbaImage make_blank_image(int size) {
  RgbaImage image;
  image.size = size;
  image.pixels.assign(static_cast<size_t>(size) * size * 4, 0);
  return image;
}
