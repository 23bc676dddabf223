// Bytes that the bench's build script links into a stand-in's read-only
// data, the way launchers carried their block before tavrin exe wrote them:
// an assembler .incbin in a section of its own, sections page-aligned in
// the file so that the loader maps them.
#pragma once

#include <stddef.h>

extern "C" const unsigned char bench_embedded_data[];
extern "C" const unsigned char bench_embedded_data_end[];

inline size_t embedded_data_length() { return static_cast<size_t>(bench_embedded_data_end - bench_embedded_data); }
