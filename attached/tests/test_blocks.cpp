/*
 * Builds attached data blocks in memory so tests can run the reader over good and damaged input.
 * Records are appended to a string, compressed into one frame, then wrapped with a prefix, padding
 * and length. The string passes from step to step by the caller, and only the opening step keeps
 * state, a static copy of the block.
 */
#include "attached/tests/test_blocks.h"

#include <stdexcept>

#include <zstd.h>

#include "attached/attached_format.h"
#include "attached/attached_reader.h"
#include "tests/support/test_files.h"

void append_name_and_size(std::string &list, const std::wstring &name, uint64_t size) {
  for (wchar_t unit : name) {
    list.push_back(static_cast<char>(unit & 0xFF));
    list.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  // The size goes out byte by byte from the lowest, so 258 is stored as 2, 1 and six zeros.
  list.append(2, '\0');
  for (int i = 0; i < 8; ++i) list.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
}

void append_record(std::string &list, const std::wstring &name, const std::string &contents) {
  append_name_and_size(list, name, contents.size());
  list += contents;
}

void append_end_record(std::string &list) { list.append(2, '\0'); }

std::string compress_frame(const std::string &list, const frame_options &options) {
  ZSTD_CCtx *context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, options.level);
  ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, options.window_log);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, options.checksum ? 1 : 0);
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, options.content_size ? 1 : 0);
  std::string frame(ZSTD_compressBound(list.size()), '\0');
  size_t result = ZSTD_compress2(context, frame.data(), frame.size(), list.data(), list.size());
  // Freed before the error test, so the throw does not leak the context.
  ZSTD_freeCCtx(context);
  if (ZSTD_isError(result)) throw std::runtime_error("compression failed");
  frame.resize(result);
  return frame;
}

std::string assemble_test_block(const std::string &frame) {
  std::string block = "KAY" + frame;
  // The outer % 8 turns a full 8 into 0: 13 bytes get 3 zeros, 16 get none.
  block.append((8 - block.size() % 8) % 8, '\0');
  uint64_t length = block.size();
  for (int i = 0; i < 8; ++i) block.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  return block;
}

void open_test_block(const std::string &block) {
  // Static because the reader is given a pointer into this string, which must outlive the call.
  static std::string kept;
  kept = block;
  use_attached_data_for_tests(reinterpret_cast<const unsigned char *>(kept.data()), kept.size());
  check_attached_data_header();
  open_attached_data();
}

std::string read_crafted_block(const std::wstring &name) {
  return read_file(fixture_path(L"attached_" + name + L".block"));
}

std::string make_contents(uint32_t seed, size_t size) {
  uint32_t x = seed * 2654435761u + 1;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    size_t piece = 1 + next() % 4096;
    switch (next() % 3) {
      case 0:
        for (size_t i = 0; i < piece; ++i) out.push_back(static_cast<char>(next() >> 24));
        break;
      case 1:
        out.append(piece, static_cast<char>(next() >> 24));
        break;
      default:
        while (piece > 0) {
          // The - 1 leaves out the terminating zero: a piece of 60 is written as 28, 28 and 4.
          const char text[] = "record list, decode buffer, ";
          size_t n = piece < sizeof text - 1 ? piece : sizeof text - 1;
          out.append(text, n);
          piece -= n;
        }
    }
  }
  // The last piece may run past size, so the surplus is cut.
  out.resize(size);
  return out;
}
