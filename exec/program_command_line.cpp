/*
 * Joins program path, recorded arguments and the launcher's own into one command line, with length
 * carrying the write position between appends.
 */
#include "exec/program_command_line.h"

#include <wchar.h>

#include "child/command_line_quoting.h"

void build_program_command_line(wchar_t *buffer, size_t capacity, const wchar_t *program_path,
                                const program_record &record, int argc, wchar_t **argv) {
  size_t length = 0;
  if (capacity > 0) buffer[0] = L'\0';
  append_command_line_argument(buffer, capacity, &length, program_path);
  const wchar_t *argument = record.arguments;
  for (int i = 0; i < record.argument_count; ++i) {
    append_command_line_argument(buffer, capacity, &length, argument);
    // Items lie back to back: after "ab" the next starts 3 units on.
    argument += wcslen(argument) + 1;
  }
  for (int i = 1; i < argc; ++i) append_command_line_argument(buffer, capacity, &length, argv[i]);
}
