/*
 * Turns Windows time stamps and memory counters into plain 64-bit numbers and appends them as text
 * lines to a shared file. A failed query yields 0 and a mark that cannot be written is dropped
 * silently, so callers see no error.
 */
#include "bench/bench_marks.h"

#include <psapi.h>
#include <stdio.h>

namespace {

constexpr DWORD MARK_PATH_CHARS = 4096;

unsigned long long filetime_value(const FILETIME &time) {
  // The cast must come before the shift, which would overflow 32 bits: high 1 and low 5 give
  // 4294967301.
  return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace

unsigned long long precise_time_now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return filetime_value(now);
}

unsigned long long process_creation_time(HANDLE process) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return filetime_value(creation);
}

unsigned long long process_exit_time(HANDLE process) {
  FILETIME creation, exit, kernel, user;
  if (!GetProcessTimes(process, &creation, &exit, &kernel, &user)) return 0;
  return filetime_value(exit);
}

unsigned long long peak_working_set(HANDLE process) {
  PROCESS_MEMORY_COUNTERS counters;
  ZeroMemory(&counters, sizeof counters);
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

void append_mark(const char *key, unsigned long long value) {
  wchar_t path[MARK_PATH_CHARS];
  DWORD length = GetEnvironmentVariableW(L"TAVRIN_BENCH_MARK", path, MARK_PATH_CHARS);
  // For a path too long, the call returns the size needed, so path holds nothing usable.
  if (length == 0 || length >= MARK_PATH_CHARS) return;
  // Append access without FILE_WRITE_DATA puts each write at the file's end; OPEN_ALWAYS keeps
  // earlier lines.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, /*security=*/nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, /*template_file=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char line[128];
  int count = snprintf(line, sizeof line, "%s=%llu\n", key, value);
  // snprintf returns the untruncated length, so a line of 128 or more characters is dropped, not
  // cut.
  if (count > 0 && count < static_cast<int>(sizeof line)) {
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(count), &written, /*overlapped=*/nullptr);
  }
  CloseHandle(file);
}
