// The benchmark's driver: starts one program the way a user's shell would
// (a Windows parent, standard handles passed on), waits for it, and
// appends to the mark file its creation and exit times (GetProcessTimes),
// the driver's own clock just before the start and just after the wait,
// the exit code, and its peak working set: polled while it runs, and read
// through the handle after it ended (where the system still tells).
//
//   bench_driver --mark FILE [--temp DIR] -- PROGRAM [ARGUMENT...]
//
// --mark sets TAVRIN_BENCH_MARK for the program (and its children), --temp
// sets TEMP and TMP. Exit code 0 when the program could be run, 1
// otherwise; the program's own exit code goes to the mark file.
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

#include "bench/bench_marks.h"

namespace {

constexpr size_t COMMAND_LINE_CHARS = 32768;
constexpr DWORD MEMORY_POLL_MS = 10;

// Appends one argument quoted by the rules of the C runtime's splitting:
// backslashes double only before a quote or the closing quote. False
// when it does not fit.
bool append_quoted_argument(wchar_t *line, size_t capacity, size_t *length, const wchar_t *argument) {
  wchar_t quoted[COMMAND_LINE_CHARS];
  size_t out = 0;
  auto put = [&](wchar_t unit) {
    if (out + 1 < COMMAND_LINE_CHARS) quoted[out] = unit;
    ++out;
  };
  put(L'"');
  size_t backslashes = 0;
  for (const wchar_t *unit = argument; *unit != L'\0'; ++unit) {
    if (*unit == L'\\') {
      ++backslashes;
      continue;
    }
    size_t repeat = *unit == L'"' ? backslashes * 2 + 1 : backslashes;
    for (size_t i = 0; i < repeat; ++i) put(L'\\');
    backslashes = 0;
    put(*unit);
  }
  for (size_t i = 0; i < backslashes * 2; ++i) put(L'\\');
  put(L'"');
  size_t separator = *length > 0 ? 1 : 0;
  if (out >= COMMAND_LINE_CHARS || *length + separator + out + 1 > capacity) return false;
  if (separator) line[(*length)++] = L' ';
  wmemcpy(line + *length, quoted, out);
  *length += out;
  line[*length] = L'\0';
  return true;
}

// Waits for the process to end, reading its peak working set every
// MEMORY_POLL_MS. Wine answers GetProcessMemoryInfo only while the process
// lives (after its end the figures are 0), so the last reading stands for
// the whole run; it misses at most the final MEMORY_POLL_MS.
unsigned long long wait_polling_peak_working_set(HANDLE process) {
  unsigned long long peak = 0;
  while (WaitForSingleObject(process, MEMORY_POLL_MS) == WAIT_TIMEOUT) {
    unsigned long long reading = peak_working_set(process);
    if (reading > peak) peak = reading;
  }
  return peak;
}

// Set by --limited: start the program with this user's token without its
// elevation (Wine runs every program elevated otherwise, and an elevated
// launcher does not use its cache).
bool start_limited = false;

HANDLE make_limited_token() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own)) return nullptr;
  TOKEN_LINKED_TOKEN linked;
  ZeroMemory(&linked, sizeof linked);
  DWORD size = 0;
  BOOL got = GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size);
  CloseHandle(own);
  if (!got) return nullptr;
  HANDLE primary = nullptr;
  DuplicateTokenEx(linked.LinkedToken, MAXIMUM_ALLOWED, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  CloseHandle(linked.LinkedToken);
  return primary;
}

// Starts the program, waits, and records what the mark file holds.
int run_and_measure(wchar_t *command_line, const wchar_t *program) {
  STARTUPINFOW startup;
  ZeroMemory(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started;
  HANDLE token = start_limited ? make_limited_token() : nullptr;
  if (start_limited && token == nullptr) {
    fwprintf(stderr, L"bench_driver: no token without elevation (error %lu)\n", GetLastError());
    return 1;
  }
  unsigned long long before = precise_time_now();
  BOOL created = token != nullptr
                     ? CreateProcessAsUserW(token, program, command_line, nullptr, nullptr, /*inherit_handles=*/TRUE,
                                            NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &started)
                     : CreateProcessW(program, command_line, /*process_security=*/nullptr,
                                      /*thread_security=*/nullptr, /*inherit_handles=*/TRUE, NORMAL_PRIORITY_CLASS,
                                      /*environment=*/nullptr, /*current_directory=*/nullptr, &startup, &started);
  if (token != nullptr) CloseHandle(token);
  if (!created) {
    fwprintf(stderr, L"bench_driver: cannot start %ls (error %lu)\n", program, GetLastError());
    return 1;
  }
  CloseHandle(started.hThread);
  unsigned long long polled_peak = wait_polling_peak_working_set(started.hProcess);
  unsigned long long after = precise_time_now();
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(started.hProcess, &exit_code)) exit_code = 0xFFFFFFFF;
  append_mark("driver_before", before);
  append_mark("driver_after", after);
  append_mark("created", process_creation_time(started.hProcess));
  append_mark("exited", process_exit_time(started.hProcess));
  append_mark("exit_code", exit_code);
  append_mark("peak_working_set_after_exit", peak_working_set(started.hProcess));
  append_mark("peak_working_set_polled", polled_peak);
  CloseHandle(started.hProcess);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  int first = 1;
  for (; first < argc && wcscmp(argv[first], L"--limited") == 0; ++first) start_limited = true;
  for (; first < argc && wcscmp(argv[first], L"--") != 0; first += 2) {
    if (first + 1 >= argc) return 1;
    if (wcscmp(argv[first], L"--mark") == 0) {
      SetEnvironmentVariableW(L"TAVRIN_BENCH_MARK", argv[first + 1]);
    } else if (wcscmp(argv[first], L"--temp") == 0) {
      SetEnvironmentVariableW(L"TEMP", argv[first + 1]);
      SetEnvironmentVariableW(L"TMP", argv[first + 1]);
    } else {
      fwprintf(stderr, L"bench_driver: unknown option %ls\n", argv[first]);
      return 1;
    }
  }
  if (first + 1 >= argc) {
    fwprintf(stderr, L"usage: bench_driver [--limited] --mark FILE [--temp DIR] -- PROGRAM [ARGUMENT...]\n");
    return 1;
  }
  static wchar_t command_line[COMMAND_LINE_CHARS];
  size_t length = 0;
  for (int i = first + 1; i < argc; ++i) {
    if (!append_quoted_argument(command_line, COMMAND_LINE_CHARS, &length, argv[i])) return 1;
  }
  return run_and_measure(command_line, argv[first + 1]);
}
