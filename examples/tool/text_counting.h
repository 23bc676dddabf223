// The word counter's library, a DLL beside its program: the program imports
// it at link time, so the system must find it in the program's folder.
#pragma once

#include <stddef.h>

#ifdef TEXT_COUNTING_BUILDING
#define TEXT_COUNTING_API __declspec(dllexport)
#else
#define TEXT_COUNTING_API __declspec(dllimport)
#endif

struct text_counts {
  unsigned long long lines;
  unsigned long long words;
  unsigned long long bytes;
};

// Adds the lines (line feeds), words (runs of non-blank bytes) and bytes
// of one piece of text to counts; in_word carries a word that spans pieces.
extern "C" TEXT_COUNTING_API void count_text(const char *text, size_t size, text_counts *counts, bool *in_word);
