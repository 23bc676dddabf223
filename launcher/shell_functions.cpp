/*
 * Forwards three calls to shell32, looking each function up by name through one cached module
 * handle. A missing module or export becomes a failure result in the called function's own
 * convention.
 */
#include "launcher/shell_functions.h"

#include <shlobj.h>

#include <atomic>

namespace {

// Loaded once; the module stays loaded for the life of the process. The
// clean-up may look it up from the console handler's thread, hence atomic.
HMODULE load_shell32() {
  static std::atomic<HMODULE> module{nullptr};
  HMODULE loaded = module.load();
  if (loaded == nullptr) {
    loaded = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Only success is stored, so a failed load is tried again at the next call. Two threads may
    // both load: they get the same handle, and the extra reference is harmless because nothing
    // frees the module.
    if (loaded != nullptr) module.store(loaded);
  }
  return loaded;
}

template <typename Function>
Function find_shell_function(const char *name) {
  HMODULE shell32 = load_shell32();
  if (shell32 == nullptr) return nullptr;
  // A missing export gives null, which passes through both casts to the wrappers' null checks.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(shell32, name)));
}

}  // namespace

HRESULT shell_get_folder_path(int folder, wchar_t *path) {
  using function = HRESULT(WINAPI *)(HWND, int, HANDLE, DWORD, LPWSTR);
  auto get_folder_path = find_shell_function<function>("SHGetFolderPathW");
  if (get_folder_path == nullptr) return E_FAIL;
  return get_folder_path(/*owner=*/nullptr, folder, /*token=*/nullptr, SHGFP_TYPE_CURRENT, path);
}

wchar_t **shell_command_line_to_argv(const wchar_t *command_line, int *count) {
  using function = LPWSTR *(WINAPI *)(LPCWSTR, int *);
  auto command_line_to_argv = find_shell_function<function>("CommandLineToArgvW");
  if (command_line_to_argv == nullptr) return nullptr;
  // The vector is one block, which the caller releases with LocalFree.
  return command_line_to_argv(command_line, count);
}

int shell_file_operation(SHFILEOPSTRUCTW *operation) {
  using function = int(WINAPI *)(LPSHFILEOPSTRUCTW);
  auto file_operation = find_shell_function<function>("SHFileOperationW");
  if (file_operation == nullptr) return ERROR_MOD_NOT_FOUND;
  return file_operation(operation);
}
