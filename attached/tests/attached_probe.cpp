// Runs the header test, the reader and the record walk over a block file,
// so that a test sees their output and exit code from outside the process.
//
// usage: attached_probe BLOCK_FILE parent|child TARGET_DIRECTORY
// The parent makes the target directory first, as the launcher's parent
// does. Prints "main module: <path>" once the walk returns.
#include <stdio.h>
#include <wchar.h>

#include <string>

#include "attached/attached_format.h"
#include "attached/attached_reader.h"
#include "attached/file_extraction.h"
#include "base/wide_copy.h"
#include "launcher/shared_state.h"

namespace {

std::string read_block_file(const wchar_t *path) {
  std::string block;
  FILE *file = _wfopen(path, L"rb");
  if (file == nullptr) return block;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) block.append(buffer, n);
  fclose(file);
  return block;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 4) return 100;
  static std::string block = read_block_file(argv[1]);
  if (block.empty()) return 101;
  launcher_role role = wcscmp(argv[2], L"child") == 0 ? launcher_role::child : launcher_role::parent;
  copy_wide_bounded(target_directory, argv[3], MAX_PATH_CHARS);

  use_attached_data_for_tests(reinterpret_cast<const unsigned char *>(block.data()), block.size());
  check_attached_data_header();
  open_attached_data();
  if (role == launcher_role::parent) create_target_directory();
  walk_file_records(role);
  printf("main module: %ls\n", main_module_path);
  return 0;
}
