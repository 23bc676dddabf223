// The program that the --exec build of P73 runs in place of the main
// module: it records the moment it is entered, as bench_main_module records
// run_code's entry, and the parent launcher's creation time, and ends with
// 0. The --exec build's start latency ends where this program begins.
#include <wchar.h>
#include <windows.h>

#include "bench/bench_marks.h"

namespace {

constexpr DWORD PARENT_ID_CHARS = 32;

HANDLE open_parent_process() {
  wchar_t text[PARENT_ID_CHARS];
  DWORD length = GetEnvironmentVariableW(L"TAVRIN_ONEFILE_PARENT", text, PARENT_ID_CHARS);
  if (length == 0 || length >= PARENT_ID_CHARS) return nullptr;
  DWORD parent_id = static_cast<DWORD>(wcstoul(text, nullptr, 10));
  return OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, /*inherit_handle=*/FALSE, parent_id);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  unsigned long long entered = precise_time_now();
  append_mark("program_entered", entered);
  append_mark("program_created", process_creation_time(GetCurrentProcess()));
  HANDLE parent = open_parent_process();
  if (parent != nullptr) {
    append_mark("parent_created", process_creation_time(parent));
    CloseHandle(parent);
  }
  return 0;
}
