/*
 * Appending finds the end of the existing text and hands the remaining room to the copy, which
 * checks each write beforehand.
 */
#include "base/wide_copy.h"

#include <wchar.h>

#include "base/launcher_abort.h"

void copy_wide_bounded(wchar_t *destination, const wchar_t *source, size_t capacity) {
  size_t i = 0;
  for (; source[i] != L'\0'; ++i) {
    // Keeps one place for the NUL: with capacity 4, a fourth character aborts at i = 3.
    if (i + 1 >= capacity) abort_launcher();
    destination[i] = source[i];
  }
  // True only for an empty source with capacity 0.
  if (i >= capacity) abort_launcher();
  destination[i] = L'\0';
}

void append_wide_bounded(wchar_t *destination, const wchar_t *source, size_t capacity) {
  size_t length = wcsnlen(destination, capacity);
  // No NUL within capacity; past this, at least one place remains.
  if (length >= capacity) abort_launcher();
  copy_wide_bounded(destination + length, source, capacity - length);
}
