// The project's own icon artwork, drawn procedurally at any size.
#pragma once

#include "resources/icon_image.h"

// Draws the mark at size x size pixels: a rounded square in a vertical
// teal gradient carrying a white "eject" sign (an upward chevron above a
// bar), anti-aliased. The same size gives the same bytes on every run.
RgbaImage draw_launcher_artwork(int size);
