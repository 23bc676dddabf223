// The program record: what the exec main module runs. It lies beside the
// main module in the unpacked tree under PROGRAM_RECORD_NAME, written by
// tavrin pack --exec (packer/verbs/exec_records.cpp).
//
// Format: UTF-8 text without a byte order mark, one item per line, every
// line ending in a line feed (a carriage return before it is dropped).
// The first line is the program's path relative to the main module's
// folder ('\' or '/' between folders); each further line is one leading
// argument, in order, an empty line an empty argument. An item cannot
// hold a line break.
#pragma once

#include <stddef.h>

#include "child/child_command_line.h"
#include "launcher/shared_state.h"

constexpr wchar_t PROGRAM_RECORD_NAME[] = L"tavrin-exec.txt";

// Capacity of the record's items, NUL-separated (wide characters): they
// all end up on one command line, which holds no more.
constexpr size_t PROGRAM_RECORD_CHARS = CHILD_COMMAND_LINE_CHARS;

struct program_record {
  // The program's path as recorded, '/' turned into '\'.
  const wchar_t *program;
  // The leading arguments, each NUL-terminated, one after the other.
  const wchar_t *arguments;
  int argument_count;
};

// Parses the record's bytes into items, keeping them in items (capacity
// PROGRAM_RECORD_CHARS), which record then points into. False when the
// text is not UTF-8, lacks its final line feed, does not fit, or its
// program path is empty, absolute, names a drive or stream, or has an
// empty, '.' or '..' folder: the program must lie inside the tree.
bool parse_program_record(const char *bytes, size_t size, wchar_t *items, program_record *record);

// Reads the record beside the main module (module_path, absolute)
// into process-wide storage and returns it, with the program's full path
// in program_path (capacity MAX_PATH_CHARS). A record that cannot be read
// or is malformed ends the process with a message naming it, exit code 2.
program_record read_program_record(const wchar_t *module_path, wchar_t *program_path);
