// Little-endian numbers written into a byte string, byte by byte: the one
// way the tool lays out PE headers, resources and the launcher's data area.
// put_* overwrites bytes that are already there; append_* adds at the end.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

inline void put_u16(std::string &out, size_t at, uint32_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

inline void put_u32(std::string &out, size_t at, uint32_t value) {
  put_u16(out, at, value & 0xFFFF);
  put_u16(out, at + 2, value >> 16);
}

inline void put_u64(std::string &out, size_t at, uint64_t value) {
  put_u32(out, at, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  put_u32(out, at + 4, static_cast<uint32_t>(value >> 32));
}

inline void append_u16(std::string &out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void append_u32(std::string &out, uint32_t value) {
  append_u16(out, value & 0xFFFF);
  append_u16(out, value >> 16);
}
