// The main module of every benchmark payload. Its run_code records the
// moment it is entered, the creation times of the child (this process) and
// of the parent named by TAVRIN_ONEFILE_PARENT, the parent's peak working
// set so far (its unpacking is over by now) and, on the way out, the
// child's own peak working set. It returns 0.
#include <windows.h>
#include <wchar.h>

#include "bench/bench_marks.h"

namespace {

constexpr DWORD PARENT_ID_CHARS = 32;

// The parent launcher's process, or null when the variable is missing.
HANDLE open_parent_process() {
  wchar_t text[PARENT_ID_CHARS];
  DWORD length = GetEnvironmentVariableW(L"TAVRIN_ONEFILE_PARENT", text, PARENT_ID_CHARS);
  if (length == 0 || length >= PARENT_ID_CHARS) return nullptr;
  DWORD parent_id = static_cast<DWORD>(wcstoul(text, nullptr, 10));
  return OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, /*inherit_handle=*/FALSE, parent_id);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int, wchar_t **, const wchar_t *) {
  unsigned long long entered = precise_time_now();
  append_mark("run_code_entered", entered);
  append_mark("child_created", process_creation_time(GetCurrentProcess()));
  HANDLE parent = open_parent_process();
  if (parent != nullptr) {
    append_mark("parent_created", process_creation_time(parent));
    append_mark("parent_peak_working_set_at_child", peak_working_set(parent));
    CloseHandle(parent);
  }
  append_mark("child_peak_working_set", peak_working_set(GetCurrentProcess()));
  return 0;
}
