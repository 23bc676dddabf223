#include "child/command_line_quoting.h"

#include <wchar.h>

#include "launcher/fatal_error.h"

namespace {

// The characters that make an argument need quotes.
constexpr wchar_t QUOTE_TRIGGERS[] = L" \t\n\v\"";

struct command_line_text {
  wchar_t *buffer;
  size_t capacity;
  size_t *length;
};

// Appends count copies of unit; aborts when the text and its terminator
// would no longer fit the buffer.
void append_units(const command_line_text &text, wchar_t unit, size_t count) {
  if (count >= text.capacity - *text.length) abort_launcher();
  for (size_t i = 0; i < count; ++i) text.buffer[(*text.length)++] = unit;
  text.buffer[*text.length] = L'\0';
}

// Inside quotes a run of backslashes is literal unless a quotation mark
// follows it (or the closing quote does): only then is each doubled, and
// a literal quotation mark gets one more backslash as its escape.
void append_quoted(const command_line_text &text, const wchar_t *argument) {
  append_units(text, L'"', 1);
  const wchar_t *unit = argument;
  for (;;) {
    size_t backslashes = 0;
    while (*unit == L'\\') {
      ++backslashes;
      ++unit;
    }
    if (*unit == L'\0') {
      append_units(text, L'\\', 2 * backslashes);
      break;
    }
    append_units(text, L'\\', *unit == L'"' ? 2 * backslashes + 1 : backslashes);
    append_units(text, *unit, 1);
    ++unit;
  }
  append_units(text, L'"', 1);
}

}  // namespace

void append_command_line_argument(wchar_t *buffer, size_t capacity, size_t *length, const wchar_t *argument) {
  const command_line_text text{buffer, capacity, length};
  if (*length >= capacity) abort_launcher();
  if (*length > 0) append_units(text, L' ', 1);
  if (argument[0] == L'\0') {
    // Only a pair of quotation marks gives an empty argument back.
    append_units(text, L'"', 2);
  } else if (wcspbrk(argument, QUOTE_TRIGGERS) != nullptr) {
    append_quoted(text, argument);
  } else {
    for (const wchar_t *unit = argument; *unit != L'\0'; ++unit) append_units(text, *unit, 1);
  }
}
