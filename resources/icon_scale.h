// Area-averaging reduction of a square image.
#pragma once

#include "resources/icon_image.h"

// Returns source reduced to size x size pixels (size <= source.size, any
// ratio). Each output pixel is the area-weighted mean of the source pixels
// its square covers, taken in premultiplied alpha so that the colour of
// transparent pixels does not bleed into visible ones.
RgbaImage scale_image_down(const RgbaImage &source, int size);
