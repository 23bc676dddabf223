#include "launcher/role.h"

#include <windows.h>
// After windows.h: K32GetModuleFileNameExW, which kernel32 itself exports.
#include <psapi.h>

#include <errno.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/env_vars.h"
#include "launcher/own_path.h"

namespace {

// Capacity of the parent's image path; a longer path comes back cut short
// and cannot match the launcher's own.
constexpr size_t PARENT_IMAGE_PATH_CHARS = 2048;

// The process id that text names: wcstol in base 10 must take the whole
// text and stay in range. Leading blanks and a sign pass, as wcstol allows.
bool parse_process_id(const wchar_t *text, DWORD *process_id) {
  wchar_t *end = nullptr;
  errno = 0;
  long number = wcstol(text, &end, 10);
  if (errno == ERANGE || end == text || *end != L'\0') return false;
  *process_id = static_cast<DWORD>(number);
  return true;
}

// True when the process's executable, normalised as the launcher's own
// resolved path is, equals that path.
bool process_runs_own_executable(HANDLE process) {
  wchar_t image_path[PARENT_IMAGE_PATH_CHARS];
  DWORD length = K32GetModuleFileNameExW(process, /*module=*/nullptr, image_path, PARENT_IMAGE_PATH_CHARS);
  if (length == 0 || length >= PARENT_IMAGE_PATH_CHARS) return false;
  resolve_final_path(image_path, PARENT_IMAGE_PATH_CHARS);
  shorten_directory_part(image_path, PARENT_IMAGE_PATH_CHARS);
  return wcscmp(image_path, get_own_executable_path(/*resolve=*/true)) == 0;
}

}  // namespace

bool detect_child_role() {
  // The copy is kept for the life of the process, like every value read.
  const wchar_t *value = read_env_var(ENV_PARENT);
  if (value == nullptr) return false;
  DWORD process_id = 0;
  if (!parse_process_id(value, &process_id)) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, /*inherit_handle=*/FALSE, process_id);
  if (process == nullptr) return false;
  bool child = process_runs_own_executable(process);
  CloseHandle(process);
  return child;
}
