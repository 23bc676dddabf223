// temporary_paths.h on Windows: a console control handler in place of the
// POSIX signals, the slots behind a lock that the handler takes and keeps,
// and the launcher's one tree delete for folders.
#include "packer/host/temporary_paths.h"

#include <windows.h>

#include <cstring>
#include <stdexcept>

#include "base/tree_delete.h"
#include "packer/host/host_windows.h"

namespace {

// How an interrupted run ends, as a console program that Ctrl-C ends does.
constexpr UINT EXIT_CONTROL_C = 0xC000013A;

struct temporary_slot {
  bool used;
  temporary_kind kind;
  std::wstring path;
  HANDLE open_file;  // below a folder; closed before its removal
};
temporary_slot slots[MAX_TEMPORARY_PATHS];
CRITICAL_SECTION slots_lock;

void start_registry() {
  static INIT_ONCE once = INIT_ONCE_STATIC_INIT;
  InitOnceExecuteOnce(
      &once,
      [](PINIT_ONCE, PVOID, PVOID *) -> BOOL {
        InitializeCriticalSection(&slots_lock);
        return TRUE;
      },
      /*parameter=*/nullptr, /*context=*/nullptr);
}

bool remove_slot_path(const temporary_slot &slot) {
  if (slot.kind == TEMPORARY_FILE) return DeleteFileW(slot.path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  return delete_directory_tree(slot.path.c_str(), /*deadline_tick=*/0);
}

// Ctrl-C, Ctrl-Break, a closed console, logoff and shutdown: removes every
// path, then ends the process. Runs on a thread of its own and keeps the
// lock, so that no writer adds, creates or renames anything afterwards.
BOOL WINAPI remove_temporary_paths_and_end(DWORD) {
  EnterCriticalSection(&slots_lock);
  for (const temporary_slot &slot : slots) {
    if (!slot.used) continue;
    // Closed already, perhaps: the process ends next, so a handle value
    // taken again meanwhile is closed to no harm.
    if (slot.open_file != INVALID_HANDLE_VALUE) CloseHandle(slot.open_file);
    remove_slot_path(slot);
  }
  ExitProcess(EXIT_CONTROL_C);
}

}  // namespace

clean_up_hold::clean_up_hold() {
  start_registry();
  EnterCriticalSection(&slots_lock);
}

clean_up_hold::~clean_up_hold() { LeaveCriticalSection(&slots_lock); }

int add_temporary_path(const std::string &path, temporary_kind kind) {
  std::wstring wide = make_host_wide_path(path);
  if (wide.empty()) throw std::runtime_error("the path is not valid UTF-8");
  // Absolute: a folder's removal takes the \\?\ form of every path.
  wchar_t full[TREE_PATH_CHARS];
  DWORD n = GetFullPathNameW(wide.c_str(), TREE_PATH_CHARS, full, /*file_part=*/nullptr);
  if (n == 0 || n >= TREE_PATH_CHARS) throw std::runtime_error("the path is too long to be removed on an interruption");
  clean_up_hold hold;
  static bool handler_set = false;
  if (!handler_set) handler_set = SetConsoleCtrlHandler(remove_temporary_paths_and_end, /*add=*/TRUE) != 0;
  for (int slot = 0; slot < MAX_TEMPORARY_PATHS; ++slot) {
    if (slots[slot].used) continue;
    slots[slot] = {true, kind, std::wstring(full, n), INVALID_HANDLE_VALUE};
    return slot;
  }
  throw std::runtime_error("too many temporary paths at once");
}

void forget_temporary_path(int slot) {
  if (slot < 0 || slot >= MAX_TEMPORARY_PATHS) return;
  clean_up_hold hold;
  slots[slot].used = false;
  slots[slot].path.clear();
}

bool remove_temporary_path(int slot) {
  if (slot < 0 || slot >= MAX_TEMPORARY_PATHS) return true;
  clean_up_hold hold;
  bool removed = remove_slot_path(slots[slot]);
  slots[slot].used = false;
  slots[slot].path.clear();
  return removed;
}

void keep_temporary_handle(int slot, std::intptr_t handle) {
  if (slot < 0 || slot >= MAX_TEMPORARY_PATHS) return;
  clean_up_hold hold;
  slots[slot].open_file = reinterpret_cast<HANDLE>(handle);
}
