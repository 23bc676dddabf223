#include "child/main_module.h"

#include <stdlib.h>
#include <windows.h>

#include "launcher/fatal_error.h"
#include "launcher/shared_state.h"

namespace {

// Neither the current directory nor the PATH is searched.
constexpr DWORD MAIN_MODULE_LOAD_FLAGS =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32;

}  // namespace

int run_main_module() {
  // Kept for the life of the process: the main module may load more DLLs
  // from the target directory later.
  AddDllDirectory(target_directory);
  HMODULE module = LoadLibraryExW(main_module_path, /*file=*/nullptr, MAIN_MODULE_LOAD_FLAGS);
  if (module == nullptr) fail_with_system_error(MESSAGE_LOAD_DLL, GetLastError());
  auto run_code = reinterpret_cast<run_code_function>(
      reinterpret_cast<void (*)()>(GetProcAddress(module, "run_code")));
  if (run_code == nullptr) fail_with_message(MESSAGE_NO_ENTRY_POINT);
  return run_code(__argc, __wargv, main_module_path);
}
