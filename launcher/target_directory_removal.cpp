#include "launcher/target_directory_removal.h"

#include "base/tree_delete.h"
#include "launcher/shared_state.h"

bool (*delete_tree_for_tests)(const wchar_t *directory_path, ULONGLONG deadline_tick) = delete_directory_tree;

namespace {

constexpr int DELETE_RETRIES = 20;
constexpr DWORD DELETE_PAUSE_MS = 100;

bool target_directory_exists() {
  DWORD attributes = GetFileAttributesW(target_directory);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// A delete can leave part of the tree while another process holds a file
// open; the directory is checked between attempts only, never after the
// last.
void delete_target_directory() {
  void (*wait_for_closes)() = close_files_in_flight.load();
  if (wait_for_closes != nullptr) wait_for_closes();
  delete_tree_for_tests(target_directory, /*deadline_tick=*/0);
  for (int retry = 0; retry < DELETE_RETRIES; ++retry) {
    if (!target_directory_exists()) return;
    Sleep(DELETE_PAUSE_MS);
    delete_tree_for_tests(target_directory, /*deadline_tick=*/0);
  }
}

void remove_target_directory_after_failure() {
  if (!target_directory_created.load()) return;
  if (file_being_unpacked != nullptr) {
    CloseHandle(file_being_unpacked);
    file_being_unpacked = nullptr;
  }
  delete_target_directory();
}
