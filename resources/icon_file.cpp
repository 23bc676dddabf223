#include "resources/icon_file.h"

#include <png.h>
#include <string.h>

#include <stdexcept>

#include "packer/host/block_file.h"

namespace {

// Stores the low byte first, as the icon format requires, and drops bits above the lower 16: 256
// becomes 00 01.
void append_u16(std::vector<uint8_t> *out, uint32_t value) {
  out->push_back(static_cast<uint8_t>(value));
  out->push_back(static_cast<uint8_t>(value >> 8));
}

void append_u32(std::vector<uint8_t> *out, uint32_t value) {
  append_u16(out, value & 0xFFFF);
  append_u16(out, value >> 16);
}

}  // namespace

bool read_source_png(const std::string &path, RgbaImage *image, std::string *error) {
  // Read here rather than by libpng's stdio, which takes no UTF-8 paths on
  // Windows.
  std::string bytes;
  try {
    bytes = read_whole_file(path);
  } catch (const std::runtime_error &failure) {
    *error = path + ": cannot read as PNG: " + failure.what();
    return false;
  }
  png_image png;
  // libpng wants the structure zeroed and its version set before the first call, and refuses it
  // otherwise.
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) {
    *error = path + ": cannot read as PNG: " + png.message;
    return false;
  }
  std::string shape = std::to_string(png.width) + "x" + std::to_string(png.height);
  // The shape checks need only the header, so they run before the pixel buffer is allocated. An
  // early return skips png_image_finish_read, which would release libpng's state, hence the
  // explicit free.
  if (png.width != png.height) {
    png_image_free(&png);
    *error = path + ": the image is " + shape + "; an icon source must be square";
    return false;
  }
  if (png.width < MIN_SOURCE_PIXELS || png.width > MAX_SOURCE_PIXELS) {
    png_image_free(&png);
    *error = path + ": the image is " + shape + "; an icon source must be from " +
             std::to_string(MIN_SOURCE_PIXELS) + " to " + std::to_string(MAX_SOURCE_PIXELS) +
             " pixels square";
    return false;
  }
  png.format = PNG_FORMAT_RGBA;
  // An untagged 16-bit image is taken as sRGB, as viewers show it, rather
  // than as linear light, libpng's default.
  png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  *image = make_blank_image(static_cast<int>(png.width));
  // A row stride of 0 means tightly packed rows, matching the size * size * 4 buffer. If decoding
  // fails, *image has already been replaced and holds no usable picture.
  if (!png_image_finish_read(&png, /*background=*/nullptr, image->pixels.data(),
                             /*row_stride=*/0, /*colormap=*/nullptr)) {
    *error = path + ": cannot decode PNG: " + png.message;
    return false;
  }
  return true;
}

bool encode_png(const RgbaImage &image, std::vector<uint8_t> *out, std::string *error) {
  png_image png;
  memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.size);
  png.height = static_cast<png_uint_32>(image.size);
  png.format = PNG_FORMAT_RGBA;
  // A first call without a buffer measures, the second writes.
  png_alloc_size_t length = 0;
  if (png_image_write_to_memory(&png, nullptr, &length, /*convert_to_8bit=*/0,
                                image.pixels.data(), /*row_stride=*/0, /*colormap=*/nullptr)) {
    out->resize(length);
    if (png_image_write_to_memory(&png, out->data(), &length, 0, image.pixels.data(), 0,
                                  nullptr)) {
      out->resize(length);
      return true;
    }
  }
  *error = std::string("cannot encode PNG: ") + png.message;
  return false;
}

// sizes needs at least one element per PNG, because sizes[i] is read without a check.
std::vector<uint8_t> build_icon_file(const std::vector<int> &sizes,
                                     const std::vector<std::vector<uint8_t>> &pngs) {
  const uint32_t header_bytes = 6;
  const uint32_t entry_bytes = 16;
  std::vector<uint8_t> out;
  append_u16(&out, 0);  // reserved
  append_u16(&out, 1);  // resource type: icon
  append_u16(&out, static_cast<uint32_t>(pngs.size()));
  // Image data starts right after the directory: with six images the first lies at 6 + 16 * 6 =
  // 102. Each later offset adds the lengths before it, so the data must be appended in directory
  // order.
  uint32_t offset = header_bytes + entry_bytes * static_cast<uint32_t>(pngs.size());
  for (size_t i = 0; i < pngs.size(); ++i) {
    // A width or height byte of 0 stands for 256.
    uint8_t side = static_cast<uint8_t>(sizes[i] & 0xFF);
    out.push_back(side);
    out.push_back(side);
    out.push_back(0);     // palette colours: none
    out.push_back(0);     // reserved
    append_u16(&out, 1);  // planes
    append_u16(&out, 32);  // bits per pixel
    append_u32(&out, static_cast<uint32_t>(pngs[i].size()));
    append_u32(&out, offset);
    offset += static_cast<uint32_t>(pngs[i].size());
  }
  for (const std::vector<uint8_t> &png : pngs) out.insert(out.end(), png.begin(), png.end());
  return out;
}

bool write_binary_file(const std::string &path, const std::vector<uint8_t> &bytes,
                       std::string *error) {
  try {
    write_file_atomically(path, std::string(bytes.begin(), bytes.end()));
  } catch (const std::runtime_error &failure) {
    *error = path + ": " + failure.what();
    return false;
  }
  return true;
}
