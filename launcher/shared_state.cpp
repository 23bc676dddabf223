#include "launcher/shared_state.h"

wchar_t target_directory[MAX_PATH_CHARS];
wchar_t main_module_path[MAX_PATH_CHARS];
std::atomic<bool> target_directory_begun{false};
std::atomic<bool> target_directory_created{false};
HANDLE file_being_unpacked = nullptr;
std::atomic<void (*)()> close_files_in_flight{nullptr};
