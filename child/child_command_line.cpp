#include "child/child_command_line.h"

#include <windows.h>

#include "base/shell_functions.h"
#include "child/command_line_quoting.h"
#include "launcher/fatal_error.h"

namespace {

wchar_t module_path[MODULE_PATH_CHARS];
wchar_t child_command_line[CHILD_COMMAND_LINE_CHARS];

}  // namespace

const wchar_t *get_launch_module_path() {
  if (module_path[0] == L'\0') {
    DWORD length = GetModuleFileNameW(/*module=*/nullptr, module_path, MODULE_PATH_CHARS);
    // A full buffer means the path was cut short: launching that would
    // start another file, or none.
    if (length == 0 || length >= MODULE_PATH_CHARS) abort_launcher();
  }
  return module_path;
}

wchar_t *build_child_command_line() {
  int count = 0;
  // The vector is never released: its strings are read until the end.
  wchar_t **arguments = shell_command_line_to_argv(GetCommandLineW(), &count);
  if (arguments == nullptr || count < 1) abort_launcher();
  child_command_line[0] = L'\0';
  arguments[0] = const_cast<wchar_t *>(get_launch_module_path());
  size_t length = 0;
  for (int i = 0; i < count; ++i) {
    append_command_line_argument(child_command_line, CHILD_COMMAND_LINE_CHARS, &length, arguments[i]);
  }
  return child_command_line;
}
