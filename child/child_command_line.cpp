#include "child/child_command_line.h"

#include <wchar.h>
#include <windows.h>

#include "launcher/fatal_error.h"
#include "launcher/shell_functions.h"

namespace {

wchar_t module_path[MODULE_PATH_CHARS];
wchar_t child_command_line[CHILD_COMMAND_LINE_CHARS];

// The characters that make an argument need quotes.
constexpr wchar_t QUOTE_TRIGGERS[] = L" \t\n\v\"";

// Appends count copies of unit at *length; aborts when the text and its
// terminator would no longer fit the buffer.
void append_units(wchar_t unit, size_t count, size_t *length) {
  if (count >= CHILD_COMMAND_LINE_CHARS - *length) abort_launcher();
  for (size_t i = 0; i < count; ++i) child_command_line[(*length)++] = unit;
  child_command_line[*length] = L'\0';
}

void append_plain(const wchar_t *argument, size_t *length) {
  for (const wchar_t *unit = argument; *unit != L'\0'; ++unit) append_units(*unit, 1, length);
}

// Inside quotes a run of backslashes is literal unless a quotation mark
// follows it (or the closing quote does): only then is each doubled, and
// a literal quotation mark gets one more backslash as its escape.
void append_quoted(const wchar_t *argument, size_t *length) {
  append_units(L'"', 1, length);
  const wchar_t *unit = argument;
  for (;;) {
    size_t backslashes = 0;
    while (*unit == L'\\') {
      ++backslashes;
      ++unit;
    }
    if (*unit == L'\0') {
      append_units(L'\\', 2 * backslashes, length);
      break;
    }
    append_units(L'\\', *unit == L'"' ? 2 * backslashes + 1 : backslashes, length);
    append_units(*unit, 1, length);
    ++unit;
  }
  append_units(L'"', 1, length);
}

void append_argument(const wchar_t *argument, size_t *length) {
  if (argument[0] == L'\0') {
    // Only a pair of quotation marks gives the child an empty argument back.
    append_units(L'"', 2, length);
  } else if (wcspbrk(argument, QUOTE_TRIGGERS) != nullptr) {
    append_quoted(argument, length);
  } else {
    append_plain(argument, length);
  }
}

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
    if (i > 0) append_units(L' ', 1, &length);
    append_argument(arguments[i], &length);
  }
  return child_command_line;
}
