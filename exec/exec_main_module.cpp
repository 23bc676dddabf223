// The exec main module: a ready run_code for an application that is a
// program, not a DLL. tavrin pack --exec packs it first, the program
// record (exec/program_record.h) beside it and the application's folder
// around them; run_code starts the recorded program with the recorded
// leading arguments ({APP_DIR} in them replaced by the tree's folder) and
// the launcher's own, and returns its exit code.
#include <wchar.h>
#include <windows.h>

#include "base/wide_copy.h"
#include "exec/program_command_line.h"
#include "exec/program_launch.h"
#include "exec/program_record.h"

namespace {

wchar_t program_path[MAX_PATH_CHARS];
wchar_t app_dir[MAX_PATH_CHARS];
wchar_t program_command_line[CHILD_COMMAND_LINE_CHARS];

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *module_path) {
  program_record record = read_program_record(module_path, program_path);
  // This module lies at the top of the unpacked tree: its folder is the
  // tree's (read_program_record found one backslash in its path).
  copy_wide_bounded(app_dir, module_path, MAX_PATH_CHARS);
  *wcsrchr(app_dir, L'\\') = L'\0';
  build_program_command_line(program_command_line, CHILD_COMMAND_LINE_CHARS, program_path, app_dir, record, argc,
                             argv);
  // The whole 32-bit code, handed back as the launcher's own.
  return static_cast<int>(run_program(program_path, program_command_line, record.program));
}
