#include "exec/program_command_line.h"

#include <wchar.h>

#include "child/command_line_quoting.h"
#include "exec/app_dir_placeholder.h"

namespace {

// One leading argument with {APP_DIR} replaced: it fits the command line
// or the append aborts.
wchar_t expanded_argument[CHILD_COMMAND_LINE_CHARS];

}  // namespace

void build_program_command_line(wchar_t *buffer, size_t capacity, const wchar_t *program_path,
                                const wchar_t *app_dir, const program_record &record, int argc, wchar_t **argv) {
  size_t length = 0;
  if (capacity > 0) buffer[0] = L'\0';
  append_command_line_argument(buffer, capacity, &length, program_path);
  const wchar_t *argument = record.arguments;
  for (int i = 0; i < record.argument_count; ++i) {
    expand_app_dir(expanded_argument, CHILD_COMMAND_LINE_CHARS, argument, app_dir);
    append_command_line_argument(buffer, capacity, &length, expanded_argument);
    argument += wcslen(argument) + 1;
  }
  for (int i = 1; i < argc; ++i) append_command_line_argument(buffer, capacity, &length, argv[i]);
}
