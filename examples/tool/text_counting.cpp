/*
 * Counts in a single pass, adding to the caller's totals.
 */
#define TEXT_COUNTING_BUILDING
#include "examples/tool/text_counting.h"

void count_text(const char *text, size_t size, text_counts *counts, bool *in_word) {
  for (size_t i = 0; i < size; ++i) {
    char byte = text[i];
    bool blank = byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f';
    if (byte == '\n') ++counts->lines;
    // A word counts at its first byte: "ab" then "c d" in two calls makes 2.
    if (!blank && !*in_word) ++counts->words;
    *in_word = !blank;
  }
  counts->bytes += size;
}
