#include "child/clean_up.h"

#include <wchar.h>

#include "child/child_handle.h"
#include "launcher/shared_state.h"
#include "launcher/shell_functions.h"
#include "launcher/wide_copy.h"

int (*shell_file_operation_for_tests)(SHFILEOPSTRUCTW *operation) = shell_file_operation;

namespace {

constexpr DWORD CHILD_GRACE_MS = 5000;
constexpr int DELETE_RETRIES = 20;
constexpr DWORD DELETE_PAUSE_MS = 100;

// The list of names the delete request takes: the target directory, its
// NUL and a second NUL. The target directory may fill MAX_PATH_CHARS, so
// the list needs one unit more than the directory buffer.
constexpr size_t DELETE_LIST_CHARS = MAX_PATH_CHARS + 1;

void end_child() {
  // Whoever takes the handle out of the slot owns it: the other thread
  // finds the slot empty, so the handle is closed exactly once and never
  // used after that.
  HANDLE child = take_child_process_handle();
  if (child == nullptr) return;
  if (WaitForSingleObject(child, CHILD_GRACE_MS) != WAIT_OBJECT_0) {
    TerminateProcess(child, /*exit_code=*/0);
  }
  CloseHandle(child);
}

// Deletes the whole tree: no recycle bin (FOF_ALLOWUNDO is absent), no
// progress, confirmation or error window. The result is not examined; the
// caller looks at the directory instead.
void request_delete(const wchar_t *list) {
  SHFILEOPSTRUCTW request{};
  request.hwnd = nullptr;
  request.wFunc = FO_DELETE;
  request.pFrom = list;
  request.pTo = L"";
  request.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  request.fAnyOperationsAborted = FALSE;
  request.hNameMappings = nullptr;
  request.lpszProgressTitle = L"";
  shell_file_operation_for_tests(&request);
}

bool target_directory_exists() {
  DWORD attributes = GetFileAttributesW(target_directory);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A delete can fail or leave part of the tree while another process holds
// a file open, or while the other thread's clean-up deletes the same tree;
// the directory is checked between attempts only, never after the last.
void delete_target_directory() {
  wchar_t list[DELETE_LIST_CHARS];
  copy_wide_bounded(list, target_directory, MAX_PATH_CHARS);
  list[wcslen(list) + 1] = L'\0';
  request_delete(list);
  for (int retry = 0; retry < DELETE_RETRIES; ++retry) {
    if (!target_directory_exists()) return;
    Sleep(DELETE_PAUSE_MS);
    request_delete(list);
  }
}

}  // namespace

void clean_up() {
  end_child();
  if (!target_directory_begun.load()) return;
  delete_target_directory();
}

BOOL WINAPI console_event_handler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      clean_up();
      break;
    default:
      break;
  }
  return FALSE;
}
