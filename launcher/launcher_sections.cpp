/*
 * Locates the launcher's two added sections in its own mapped image and keeps pointers into them
 * in file-level state, which the accessors hand out. Each accessor runs the load first, so callers
 * need no set-up call. A failed load ends the process, so no accessor returns after one.
 */
#include "launcher/launcher_sections.h"

#include <windows.h>

#include "common/pe_image.h"
#include "launcher/fatal_error.h"

namespace {

// The headers of a mapped image lie in its first page.
constexpr size_t HEADER_PAGE_BYTES = 4096;

bool sections_loaded = false;
const unsigned char *block_bytes = nullptr;
size_t block_length = 0;
build_info launcher_info;

}  // namespace

void load_launcher_sections() {
  if (sections_loaded) return;
  // The image's size is unknown until its headers are read, so the first view covers just one
  // page.
  pe_view view = {reinterpret_cast<const unsigned char *>(GetModuleHandleW(/*module_name=*/nullptr)),
                  HEADER_PAGE_BYTES, /*mapped=*/true};
  pe_headers headers;
  if (view.bytes == nullptr || !read_pe_headers(view, &headers)) fail_with_message(MESSAGE_NO_HEADER);
  // Widened to the whole image, since sections lie beyond the first page; the headers are then
  // read again under the new bound.
  view.size = headers.size_of_image;
  if (!read_pe_headers(view, &headers) ||
      !find_pe_section(view, headers, BLOCK_SECTION_NAME, &block_bytes, &block_length)) {
    fail_with_message(MESSAGE_NO_HEADER);
  }
  const unsigned char *area = nullptr;
  size_t area_length = 0;
  if (!find_pe_section(view, headers, BUILD_INFO_SECTION_NAME, &area, &area_length) ||
      !read_build_info(area, area_length, &launcher_info)) {
    fail_with_message(MESSAGE_BAD_BUILD_INFO);
  }
  // Set last, once both sections have passed.
  sections_loaded = true;
}

const unsigned char *read_attached_block(size_t *length) {
  load_launcher_sections();
  *length = block_length;
  return block_bytes;
}

const build_info &read_launcher_build_info() {
  load_launcher_sections();
  return launcher_info;
}

const wchar_t *read_build_string(build_string which) {
  // The area checked every string to start at an even address.
  return reinterpret_cast<const wchar_t *>(read_launcher_build_info().strings[which]);
}

void use_launcher_sections_for_tests(const unsigned char *block, size_t block_size, const unsigned char *area,
                                     size_t area_length) {
  if (!read_build_info(area, area_length, &launcher_info)) abort_launcher();
  block_bytes = block;
  block_length = block_size;
  // Makes load_launcher_sections return at once, so the test program's own image is not searched.
  sections_loaded = true;
}
