#include "launcher/role.h"

// After windows.h: K32GetModuleFileNameExW, which kernel32 itself exports.
#include <psapi.h>

#include <errno.h>
#include <stdlib.h>
#include <wchar.h>

#include "launcher/env_vars.h"
#include "launcher/fatal_error.h"
#include "launcher/own_path.h"

HANDLE (*open_process_for_tests)(DWORD access, BOOL inherit, DWORD process_id) = nullptr;
DWORD (*process_image_path_for_tests)(HANDLE process, wchar_t *buffer, DWORD size) = nullptr;

namespace {

enum class role_evidence { parent, child, undecided };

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

HANDLE open_named_process(DWORD process_id) {
  const DWORD access = PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
  if (open_process_for_tests != nullptr) return open_process_for_tests(access, FALSE, process_id);
  return OpenProcess(access, /*inherit_handle=*/FALSE, process_id);
}

DWORD read_image_path(HANDLE process, wchar_t *buffer, DWORD size) {
  if (process_image_path_for_tests != nullptr) return process_image_path_for_tests(process, buffer, size);
  return K32GetModuleFileNameExW(process, /*module=*/nullptr, buffer, size);
}

// Compares the process's executable, normalised as the launcher's own
// resolved path is, with that path. The buffer is as large as the
// launcher's own, so the launcher's own executable always fits; a path that
// fills it may have been cut and proves nothing.
role_evidence compare_process_executable(HANDLE process) {
  DWORD exit_code = 0;
  if (GetExitCodeProcess(process, &exit_code) && exit_code != STILL_ACTIVE) return role_evidence::parent;
  wchar_t image_path[OWN_PATH_CHARS];
  DWORD length = read_image_path(process, image_path, OWN_PATH_CHARS);
  if (length == 0 || length >= OWN_PATH_CHARS - 1) return role_evidence::undecided;
  final_path_result resolved = resolve_final_path_checked(image_path, OWN_PATH_CHARS);
  // The launcher's own final path fits the same capacity: one that does
  // not is another file.
  if (resolved == final_path_result::too_long) return role_evidence::parent;
  shorten_directory_part(image_path, OWN_PATH_CHARS);
  if (wcscmp(image_path, get_own_executable_path(/*resolve=*/true)) == 0) return role_evidence::child;
  // Two names of one file compare equal only in their final forms.
  return resolved == final_path_result::resolved ? role_evidence::parent : role_evidence::undecided;
}

role_evidence examine_parent_variable() {
  // The copy is kept for the life of the process, like every value read.
  const wchar_t *value = read_env_var(ENV_PARENT);
  if (value == nullptr) return role_evidence::parent;
  DWORD process_id = 0;
  if (!parse_process_id(value, &process_id)) return role_evidence::parent;
  HANDLE process = open_named_process(process_id);
  if (process == nullptr) {
    // No such process: a value left over from an earlier run.
    return GetLastError() == ERROR_INVALID_PARAMETER ? role_evidence::parent : role_evidence::undecided;
  }
  role_evidence evidence = compare_process_executable(process);
  CloseHandle(process);
  return evidence;
}

}  // namespace

bool detect_child_role() {
  role_evidence evidence = examine_parent_variable();
  if (evidence == role_evidence::undecided) fail_with_message(MESSAGE_ROLE_UNDECIDED);
  return evidence == role_evidence::child;
}
