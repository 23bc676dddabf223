// Runs run_main_module as the child role would, with the main module path
// from TAVRIN_PROBE_MODULE and the target directory from TAVRIN_PROBE_TARGET
// (default: the module's folder); this program's arguments reach run_code.
#include <wchar.h>
#include <windows.h>

#include "child/main_module.h"
#include "launcher/shared_state.h"

int wmain() {
  if (GetEnvironmentVariableW(L"TAVRIN_PROBE_MODULE", main_module_path, MAX_PATH_CHARS) == 0) return 100;
  if (GetEnvironmentVariableW(L"TAVRIN_PROBE_TARGET", target_directory, MAX_PATH_CHARS) == 0) {
    wcscpy(target_directory, main_module_path);
    wchar_t *backslash = wcsrchr(target_directory, L'\\');
    if (backslash != nullptr) *backslash = L'\0';
  }
  return run_main_module();
}
