// The program's command line: its full path, the leading arguments from
// the record, then the launcher's own arguments after its first.
#pragma once

#include <stddef.h>

#include "exec/program_record.h"

// Builds the command line into buffer (capacity wide characters,
// terminator included): program_path, record's leading arguments with
// {APP_DIR} replaced by app_dir (exec/app_dir_placeholder.h), then
// argv[1] to argv[argc - 1], each quoted by the rules of the child's
// command line, so that the program's splitter gives every one back
// unchanged (an empty one included). Aborts when it does not fit.
void build_program_command_line(wchar_t *buffer, size_t capacity, const wchar_t *program_path,
                                const wchar_t *app_dir, const program_record &record, int argc, wchar_t **argv);
