#include "resources/icon_artwork.h"

#include <math.h>

#include <algorithm>

namespace {

// Shapes are laid out in a unit square, y pointing down; pixel centres are
// mapped into it, and signed distances (negative inside) are converted to
// pixels so that every edge gets one pixel of anti-aliasing at any size.
struct Point {
  double x;
  double y;
};

double measure_rounded_square(Point p) {
  const double half_side = 0.4375;  // one pixel of margin at 16 pixels
  const double corner_radius = 0.1875;
  double qx = fabs(p.x - 0.5) - (half_side - corner_radius);
  double qy = fabs(p.y - 0.5) - (half_side - corner_radius);
  double outside = hypot(std::max(qx, 0.0), std::max(qy, 0.0));
  double inside = std::min(std::max(qx, qy), 0.0);
  return outside + inside - corner_radius;
}

// Distance from p to the segment a-b, less the stroke's half width: a
// stroke with round ends.
double measure_stroke(Point p, Point a, Point b) {
  const double half_width = 0.068;
  double abx = b.x - a.x;
  double aby = b.y - a.y;
  double t = ((p.x - a.x) * abx + (p.y - a.y) * aby) / (abx * abx + aby * aby);
  t = std::clamp(t, 0.0, 1.0);
  return hypot(p.x - (a.x + t * abx), p.y - (a.y + t * aby)) - half_width;
}

double measure_glyph(Point p) {
  const Point chevron_left = {0.29, 0.56};
  const Point chevron_apex = {0.50, 0.35};
  const Point chevron_right = {0.71, 0.56};
  const Point bar_left = {0.31, 0.71};
  const Point bar_right = {0.69, 0.71};
  return std::min({measure_stroke(p, chevron_left, chevron_apex),
                   measure_stroke(p, chevron_apex, chevron_right),
                   measure_stroke(p, bar_left, bar_right)});
}

// Fraction of a pixel covered by a shape whose edge lies distance_pixels
// away from the pixel's centre.
double cover_pixel(double distance_pixels) {
  return std::clamp(0.5 - distance_pixels, 0.0, 1.0);
}

uint8_t quantize_channel(double value) {
  return static_cast<uint8_t>(lround(std::clamp(value, 0.0, 1.0) * 255.0));
}

}  // namespace

RgbaImage draw_launcher_artwork(int size) {
  const double top[3] = {0x2B / 255.0, 0xA3 / 255.0, 0xB0 / 255.0};
  const double bottom[3] = {0x14 / 255.0, 0x5E / 255.0, 0x73 / 255.0};
  RgbaImage image = make_blank_image(size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Point p = {(x + 0.5) / size, (y + 0.5) / size};
      double square = cover_pixel(measure_rounded_square(p) * size);
      double glyph = cover_pixel(measure_glyph(p) * size);
      uint8_t *out = &image.pixels[(static_cast<size_t>(y) * size + x) * 4];
      for (int c = 0; c < 3; ++c) {
        double background = top[c] + (bottom[c] - top[c]) * p.y;
        out[c] = quantize_channel(background + (1.0 - background) * glyph);
      }
      out[3] = quantize_channel(square);
    }
  }
  return image;
}
