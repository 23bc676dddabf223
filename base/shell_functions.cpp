#include "base/shell_functions.h"

#include <shlobj.h>

#include <atomic>

namespace {

// Loads a system library once; it stays loaded for the life of the process.
HMODULE load_system_library(std::atomic<HMODULE> &module, const wchar_t *name) {
  HMODULE loaded = module.load();
  if (loaded == nullptr) {
    loaded = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (loaded != nullptr) module.store(loaded);
  }
  return loaded;
}

template <typename Function>
Function find_function(std::atomic<HMODULE> &module, const wchar_t *library, const char *name) {
  HMODULE loaded = load_system_library(module, library);
  if (loaded == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(loaded, name)));
}

std::atomic<HMODULE> shell32{nullptr};
std::atomic<HMODULE> userenv{nullptr};

// GetUserProfileDirectoryW for this process's own token: the folder that
// CSIDL_PROFILE names.
HRESULT get_profile_folder(wchar_t *path) {
  using function = BOOL(WINAPI *)(HANDLE, LPWSTR, LPDWORD);
  auto get_profile = find_function<function>(userenv, L"userenv.dll", "GetUserProfileDirectoryW");
  if (get_profile == nullptr) return E_FAIL;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return E_FAIL;
  DWORD size = MAX_PATH;
  BOOL got = get_profile(token, path, &size);
  CloseHandle(token);
  return got ? S_OK : E_FAIL;
}

// LOCALAPPDATA, which the system sets at logon to the folder that
// CSIDL_LOCAL_APPDATA names, when it holds an absolute path ("X:\..." or
// "\\server\...") that fits MAX_PATH. Both roles of a cached-mode launcher
// expand {CACHE_DIR}: read from the environment, neither loads shell32.
bool read_local_app_data(wchar_t *path) {
  DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return false;
  bool drive = path[0] != L'\0' && path[1] == L':' && path[2] == L'\\';
  bool unc = path[0] == L'\\' && path[1] == L'\\';
  return drive || unc;
}

}  // namespace

HRESULT shell_get_folder_path(int folder, wchar_t *path) {
  if (folder == CSIDL_PROFILE) return get_profile_folder(path);
  if (folder == CSIDL_LOCAL_APPDATA && read_local_app_data(path)) return S_OK;
  using function = HRESULT(WINAPI *)(HWND, int, HANDLE, DWORD, LPWSTR);
  auto get_folder_path = find_function<function>(shell32, L"shell32.dll", "SHGetFolderPathW");
  if (get_folder_path == nullptr) return E_FAIL;
  return get_folder_path(/*owner=*/nullptr, folder, /*token=*/nullptr, SHGFP_TYPE_CURRENT, path);
}

wchar_t **shell_command_line_to_argv(const wchar_t *command_line, int *count) {
  using function = LPWSTR *(WINAPI *)(LPCWSTR, int *);
  auto command_line_to_argv = find_function<function>(shell32, L"shell32.dll", "CommandLineToArgvW");
  if (command_line_to_argv == nullptr) return nullptr;
  return command_line_to_argv(command_line, count);
}
