// Host tests of the icon tool's core: the area-averaging reduction and the
// checks on a user's source PNG.
#include <png.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "resources/icon_file.h"
#include "resources/icon_scale.h"

namespace {

// Channels are in the byte order of RgbaImage pixels, with straight alpha: the colour is not
// multiplied by a.
struct Rgba {
  uint8_t r, g, b, a;
};

using PixelRule = std::function<Rgba(int x, int y)>;

// Builds both the source and the expected image of a case, calling the rule once for each pixel,
// row by row from y = 0.
RgbaImage paint_image(int size, const PixelRule &rule) {
  RgbaImage image = make_blank_image(size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Rgba p = rule(x, y);
      // Rows follow each other without padding, four bytes a pixel: at size 16, pixel (2, 1)
      // starts at byte (1 * 16 + 2) * 4 = 72. The cast makes the whole product size_t rather than
      // int.
      uint8_t *out = &image.pixels[(static_cast<size_t>(y) * size + x) * 4];
      out[0] = p.r;
      out[1] = p.g;
      out[2] = p.b;
      out[3] = p.a;
    }
  }
  return image;
}

const Rgba RED = {255, 0, 0, 255};
const Rgba BLUE = {0, 0, 255, 255};
const Rgba WHITE = {255, 255, 255, 255};
// Its colour bytes would darken a plain average of the channels, so it shows whether colour is
// weighted by alpha.
const Rgba CLEAR_BLACK = {0, 0, 0, 0};

Rgba gray(uint8_t level) { return {level, level, level, 255}; }

TEST(ScaleImageDown, AveragesAreasInPremultipliedAlpha) {
  struct Case {
    const char *name;
    int source_size;
    PixelRule source;
    int size;
    PixelRule expected;
  };
  // Worked values: in the 256 to 16 checkerboard each output covers 16 x 16 source pixels, half of
  // them opaque white, so alpha is 255 / 2 = 127.5, rounded to 128, while the colour, weighted by
  // alpha, stays 255. From three to two each output covers 1.5 source pixels of the levels 0, 90
  // and 180: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150.
  const Case cases[] = {
      {"a plain colour stays exact at a ratio that is not whole", 300,
       [](int, int) { return RED; }, 16, [](int, int) { return RED; }},
      {"a plain colour stays exact one pixel down", 257,
       [](int, int) { return BLUE; }, 256, [](int, int) { return BLUE; }},
      {"an edge on an output pixel boundary stays sharp", 512,
       [](int x, int) { return x < 256 ? RED : BLUE; }, 16,
       [](int x, int) { return x < 8 ? RED : BLUE; }},
      {"transparent black does not darken its opaque neighbours", 256,
       [](int x, int y) { return (x + y) % 2 ? WHITE : CLEAR_BLACK; }, 16,
       [](int, int) { return Rgba{255, 255, 255, 128}; }},
      // Three to two: each output pixel takes one whole source pixel and
      // half of the middle one.
      {"a source pixel split between two outputs counts by area", 3,
       [](int x, int) { return gray(static_cast<uint8_t>(90 * x)); }, 2,
       [](int x, int) { return gray(x == 0 ? 30 : 150); }},
      {"a vertical ramp is reduced like a horizontal one", 3,
       [](int, int y) { return gray(static_cast<uint8_t>(90 * y)); }, 2,
       [](int, int y) { return gray(y == 0 ? 30 : 150); }},
  };
  for (const Case &c : cases) {
    RgbaImage result = scale_image_down(paint_image(c.source_size, c.source), c.size);
    // Must stop the test on a mismatch, since the loop below indexes the result by the expected
    // image's length.
    ASSERT_EQ(result.size, c.size) << c.name;
    RgbaImage expected = paint_image(c.size, c.expected);
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
      size_t pixel = i / 4;
      // Compares exactly, with no tolerance, so the rounding is tested too; the first wrong
      // channel ends the test.
      ASSERT_EQ(result.pixels[i], expected.pixels[i])
          << c.name << ": pixel (" << pixel % c.size << ", " << pixel / c.size << ") channel "
          << i % 4;
    }
  }
}

// Writes an opaque gray PNG of the given shape; false if libpng refuses.
bool write_gray_png(const std::string &path, int width, int height) {
  png_image png;
  // libpng's simplified API needs the structure zeroed, with the version set, before use.
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 0x80);
  // A row stride of 0 tells libpng that the rows are tightly packed, as they are in the vector.
  return png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// Returns void because ASSERT_NE needs that; a failure returns from this helper only, not from its
// caller.
void write_bytes(const std::string &path, const std::string &bytes) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// Gives an empty string if the file cannot be opened.
std::string read_bytes(const std::string &path) {
  std::string bytes;
  FILE *file = fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
  fclose(file);
  return bytes;
}

TEST(ReadSourcePng, AcceptsOnlySquarePngsOfUsableSize) {
  const std::string dir = testing::TempDir();
  const std::string good = dir + "icon_source_good.png";
  ASSERT_TRUE(write_gray_png(good, 256, 256));
  const std::string truncated = dir + "icon_source_truncated.png";
  // 60 bytes keep the 8-byte signature and the 25-byte IHDR chunk, so the header still reads and
  // the failure comes later, at decoding.
  write_bytes(truncated, read_bytes(good).substr(0, 60));
  const std::string not_png = dir + "icon_source_not.png";
  write_bytes(not_png, "GIF89a, not a PNG at all");

  struct Case {
    const char *name;
    std::string path;
    int width;   // > 0: write a gray PNG of this shape first
    int height;
    const char *error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"smallest accepted size", good, 0, 0, nullptr},
      {"largest accepted size", dir + "icon_source_max.png", MAX_SOURCE_PIXELS, MAX_SOURCE_PIXELS,
       nullptr},
      {"wider than high", dir + "icon_source_wide.png", 300, 256, "must be square"},
      {"higher than wide", dir + "icon_source_high.png", 256, 300, "must be square"},
      {"one pixel too small", dir + "icon_source_small.png", 255, 255, "from 256 to 8192"},
      {"one pixel too large", dir + "icon_source_large.png", MAX_SOURCE_PIXELS + 1,
       MAX_SOURCE_PIXELS + 1, "from 256 to 8192"},
      {"not a PNG", not_png, 0, 0, "cannot read as PNG"},
      {"cut off inside the image data", truncated, 0, 0, "cannot decode PNG"},
      {"missing", dir + "icon_source_missing.png", 0, 0, "cannot read as PNG"},
  };
  for (const Case &c : cases) {
    if (c.width > 0) {
      ASSERT_TRUE(write_gray_png(c.path, c.width, c.height)) << c.name;
    }
    RgbaImage image;
    std::string error;
    bool accepted = read_source_png(c.path, &image, &error);
    // Removed before the checks, so that a failing ASSERT does not leave the file behind.
    if (c.width > 0) remove(c.path.c_str());
    if (c.error == nullptr) {
      ASSERT_TRUE(accepted) << c.name << ": " << error;
      ASSERT_EQ(image.pixels.size(), static_cast<size_t>(image.size) * image.size * 4) << c.name;
      // Gray 0x80, opaque, in every channel of the first pixel.
      EXPECT_EQ(image.pixels[0], 0x80) << c.name;
      // The gray file has no alpha channel, so the reader has to supply the opaque value.
      EXPECT_EQ(image.pixels[3], 0xFF) << c.name;
    } else {
      EXPECT_FALSE(accepted) << c.name;
      EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
      // Position 0 means that the message begins with the path.
      EXPECT_EQ(error.find(c.path), 0u) << c.name << ": the message names the file: " << error;
    }
  }
}

}  // namespace
