// Joining arguments into a command line that the system's splitter (and
// the C runtime's) takes apart into the very same arguments again.
#pragma once

#include <stddef.h>

// Appends argument to the command line text in buffer (capacity wide
// characters, terminator included; *length is the text's length and is
// advanced), after one blank unless the text is still empty. An argument holding a blank, tab, line feed, vertical tab or
// quotation mark is quoted, backslashes doubled only where they precede a
// quotation mark or the closing quote; an empty one becomes ""; any other
// is copied as it stands. Aborts when the text and
// its terminator would not fit.
void append_command_line_argument(wchar_t *buffer, size_t capacity, size_t *length, const wchar_t *argument);
