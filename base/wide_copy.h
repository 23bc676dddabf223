// Bounded copies of NUL-terminated wide strings. Every capacity counts wide
// characters with the terminating NUL included; a result that does not fit
// aborts the process (a broken internal bound, never a user error).
#pragma once

#include <stddef.h>

// Copies source into destination. The source may lie later in the same
// buffer: reading runs ahead of writing, so the tail moves down intact.
void copy_wide_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);

// Appends source to the text already in destination (capacity counted
// from the start of destination).
void append_wide_bounded(wchar_t *destination, const wchar_t *source, size_t capacity);
