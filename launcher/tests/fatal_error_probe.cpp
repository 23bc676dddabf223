// Calls one of the launcher's fatal error functions, named by the first
// argument, so that a test can see its output and exit code from outside.
#include <stdlib.h>
#include <wchar.h>

#include "launcher/fatal_error.h"

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return 100;
  const wchar_t *what = argv[1];
  const wchar_t *value = argc > 2 ? argv[2] : L"";
  if (wcscmp(what, L"report") == 0) {
    report_system_error(MESSAGE_LOAD_DLL, static_cast<DWORD>(wcstoul(value, nullptr, 0)));
    return 0;
  }
  if (wcscmp(what, L"message") == 0) fail_with_message(MESSAGE_NO_HEADER);
  if (wcscmp(what, L"system") == 0) fail_with_system_error(MESSAGE_LAUNCH_FAILED, 2);
  if (wcscmp(what, L"open") == 0) fail_open_for_writing(value);
  if (wcscmp(what, L"expand") == 0) fail_expand_spec(value);
  if (wcscmp(what, L"abort") == 0) abort_launcher();
  return 101;
}
