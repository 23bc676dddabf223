#include "attached/cached_build.h"

#include "launcher/launcher_sections.h"

bool cache_mode_enabled() { return read_launcher_build_info().cached_mode; }
bool cache_check_contents() { return read_launcher_build_info().check_contents; }
uint64_t cache_file_stamp() { return read_launcher_build_info().file_stamp; }
const wchar_t *cache_root_spec() { return read_build_string(BUILD_STRING_CACHE_ROOT_SPEC); }
const wchar_t *cache_content_id() { return read_build_string(BUILD_STRING_CONTENT_ID); }
size_t cached_file_count() { return read_launcher_build_info().file_count; }

cached_file read_cached_file(size_t index) {
  build_info_file file = read_build_info_file(read_launcher_build_info(), index);
  // The area checked every name to start at an even address.
  return {reinterpret_cast<const wchar_t *>(file.name), file.size, file.hash};
}
