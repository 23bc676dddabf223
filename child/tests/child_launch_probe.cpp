// Runs launch_child_and_wait with this program itself as the child.
//
// Parent (TAVRIN_PROBE_CHILD absent): sets TAVRIN_PROBE_CHILD so that the
// child knows its role, and returns launch_child_and_wait's result.
//   TAVRIN_PROBE_TARGET=DIR       target directory for the clean-up
//   TAVRIN_PROBE_MOVE_SELF=1      rename this program's file first, so that
//                                 the launch fails
//   TAVRIN_PROBE_EVENT_THREAD=1   a second thread runs the console handler
//                                 with Ctrl-C as soon as the child handle is
//                                 in its slot
//   TAVRIN_PROBE_EVENT_FIRST=1    the console handler runs with Ctrl-C before
//                                 the launch
//   TAVRIN_PROBE_FAIL_STARTS=E,.. the first calls that create the child fail
//                                 with these system errors, in order, and
//                                 start nothing; every call prints "start N"
// With either event option the handler does not end the process: the probe
// prints "handler returned N" and "launch returned N" and ends with the
// code the run would have ended with (STATUS_CONTROL_C_EXIT).
// Child: prints "child " and its command line, then
//   TAVRIN_PROBE_HOLD_FILE=PATH   opens PATH without delete sharing, prints
//                                 "held" and keeps it open until killed
//   TAVRIN_PROBE_SLEEP_MS=N       sleeps N ms ("forever": until killed)
//   TAVRIN_PROBE_EXIT_CODE=N      then ends with N (0 without it)
#include <stdlib.h>
#include <wchar.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/wide_copy.h"
#include "child/child_handle.h"
#include "child/child_launch.h"
#include "child/clean_up.h"
#include "child/tests/probe_output.h"
#include "launcher/run_interruption.h"
#include "launcher/shared_state.h"

namespace {

std::wstring read_variable(const wchar_t *name) {
  wchar_t value[4096];
  DWORD length = GetEnvironmentVariableW(name, value, 4096);
  return length == 0 || length >= 4096 ? std::wstring() : std::wstring(value, length);
}

int run_child() {
  probe_write("child " + probe_utf8(GetCommandLineW()) + "\n");
  std::wstring hold = read_variable(L"TAVRIN_PROBE_HOLD_FILE");
  if (!hold.empty()) {
    HANDLE file = CreateFileW(hold.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    probe_write(file == INVALID_HANDLE_VALUE ? "cannot hold\n" : "held\n");
    Sleep(INFINITE);
  }
  std::wstring sleep_ms = read_variable(L"TAVRIN_PROBE_SLEEP_MS");
  if (sleep_ms == L"forever") Sleep(INFINITE);
  if (!sleep_ms.empty()) Sleep(static_cast<DWORD>(wcstoul(sleep_ms.c_str(), nullptr, 0)));
  ExitProcess(static_cast<UINT>(wcstoul(read_variable(L"TAVRIN_PROBE_EXIT_CODE").c_str(), nullptr, 0)));
}

void move_own_file_away() {
  wchar_t path[4096];
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  if (length == 0 || length >= 4090) return;
  std::wstring moved = std::wstring(path) + L".moved";
  if (!MoveFileW(path, moved.c_str())) probe_write("cannot move\n");
}

// The errors with which the next calls that create the child fail, in
// order; calls past the list create the child.
std::wstring failing_starts;
int start_calls = 0;

BOOL WINAPI create_child_or_fail(const wchar_t *application, wchar_t *command_line,
                                 SECURITY_ATTRIBUTES *process_attributes, SECURITY_ATTRIBUTES *thread_attributes,
                                 BOOL inherit_handles, DWORD flags, void *environment,
                                 const wchar_t *current_directory, STARTUPINFOW *startup,
                                 PROCESS_INFORMATION *child) {
  probe_write("start " + std::to_string(++start_calls) + "\n");
  if (!failing_starts.empty()) {
    wchar_t *end = nullptr;
    DWORD error = wcstoul(failing_starts.c_str(), &end, 0);
    failing_starts.erase(0, *end == L',' ? end - failing_starts.c_str() + 1 : failing_starts.size());
    SetLastError(error);
    return FALSE;
  }
  return CreateProcessW(application, command_line, process_attributes, thread_attributes, inherit_handles, flags,
                        environment, current_directory, startup, child);
}

// The first exit code the run would have ended the process with.
std::atomic<UINT> ended_with{0};
void note_end(UINT exit_code) {
  UINT none = 0;
  ended_with.compare_exchange_strong(none, exit_code);
}

int run_parent() {
  std::wstring target = read_variable(L"TAVRIN_PROBE_TARGET");
  if (!target.empty()) {
    copy_wide_bounded(target_directory, target.c_str(), MAX_PATH_CHARS);
    target_directory_begun.store(true);
  }
  if (read_variable(L"TAVRIN_PROBE_MOVE_SELF") == L"1") move_own_file_away();
  failing_starts = read_variable(L"TAVRIN_PROBE_FAIL_STARTS");
  if (!failing_starts.empty()) create_child_process_for_tests = create_child_or_fail;
  SetEnvironmentVariableW(L"TAVRIN_PROBE_CHILD", L"1");
  const bool event_thread_wanted = read_variable(L"TAVRIN_PROBE_EVENT_THREAD") == L"1";
  const bool event_first = read_variable(L"TAVRIN_PROBE_EVENT_FIRST") == L"1";
  if (event_thread_wanted || event_first) end_process_for_tests = note_end;

  std::atomic<bool> launch_returned{false};
  std::atomic<BOOL> handler_result{-1};
  std::thread event_thread;
  if (event_first) handler_result.store(console_event_handler(CTRL_C_EVENT));
  if (event_thread_wanted) {
    event_thread = std::thread([&] {
      while (child_process_handle.load() == nullptr && !launch_returned.load()) Sleep(1);
      handler_result.store(console_event_handler(CTRL_C_EVENT));
    });
  }
  DWORD exit_code = launch_child_and_wait(/*while_child_starts=*/nullptr);
  launch_returned.store(true);
  if (event_thread.joinable()) event_thread.join();
  if (!event_thread_wanted && !event_first) return static_cast<int>(exit_code);
  probe_write("handler returned " + std::to_string(handler_result.load()) + "\n");
  probe_write("launch returned " + std::to_string(exit_code) + "\n");
  return static_cast<int>(ended_with.load() != 0 ? ended_with.load() : exit_code);
}

}  // namespace

int wmain() { return read_variable(L"TAVRIN_PROBE_CHILD").empty() ? run_parent() : run_child(); }
