// Reference stand-in, not part of the limit: decodes the embedded block's
// frame through one 128 KiB buffer and writes its files in 32 KiB chunks
// in the same loop, below the directory given as the only argument, the
// way the launcher's parent unpacks, without anything else the parent
// does. It tells how much of the launcher's unpacking time is the fused
// loop itself. Exit code 0 when every file was written, 1 otherwise.
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <zstd.h>

#include "bench/embedded_data.h"

namespace {

constexpr size_t DECODE_BUFFER_BYTES = 128 * 1024;
constexpr size_t WRITE_CHUNK_BYTES = 32 * 1024;
constexpr size_t BLOCK_HEADER_BYTES = 3;
constexpr size_t PATH_CHARS = 4096;
constexpr int KNOWN_DIRECTORY_CAPACITY = 4096;

ZSTD_DCtx *decoder;
ZSTD_inBuffer input;
unsigned char decoded[DECODE_BUFFER_BYTES];
size_t decoded_size = 0;
size_t decoded_position = 0;
unsigned char chunk[WRITE_CHUNK_BYTES];
wchar_t *known_directories[KNOWN_DIRECTORY_CAPACITY];
int known_directory_count = 0;

// Copies count decoded bytes to destination; false when the frame ends
// first or does not decode.
bool read_decoded(unsigned char *destination, size_t count) {
  while (count > 0) {
    if (decoded_position == decoded_size) {
      ZSTD_outBuffer output = {decoded, DECODE_BUFFER_BYTES, 0};
      size_t result = ZSTD_decompressStream(decoder, &output, &input);
      if (ZSTD_isError(result) || (output.pos == 0 && result == 0)) return false;
      decoded_size = output.pos;
      decoded_position = 0;
      continue;
    }
    size_t take = decoded_size - decoded_position < count ? decoded_size - decoded_position : count;
    memcpy(destination, decoded + decoded_position, take);
    decoded_position += take;
    destination += take;
    count -= take;
  }
  return true;
}

void ensure_directory_tree(wchar_t *path) {
  for (int i = 0; i < known_directory_count; ++i) {
    if (wcscmp(known_directories[i], path) == 0) return;
  }
  wchar_t *separator = wcsrchr(path, L'\\');
  if (separator != nullptr && separator > path + 2) {
    *separator = L'\0';
    ensure_directory_tree(path);
    *separator = L'\\';
  }
  CreateDirectoryW(path, /*security=*/nullptr);
  if (known_directory_count < KNOWN_DIRECTORY_CAPACITY) known_directories[known_directory_count++] = _wcsdup(path);
}

bool write_file_from_stream(const wchar_t *path, unsigned long long size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, /*security=*/nullptr, CREATE_ALWAYS,
                            /*flags=*/0, /*template_file=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  while (size > 0 && written) {
    DWORD count = size < WRITE_CHUNK_BYTES ? static_cast<DWORD>(size) : static_cast<DWORD>(WRITE_CHUNK_BYTES);
    DWORD done = 0;
    written = read_decoded(chunk, count) && WriteFile(file, chunk, count, &done, /*overlapped=*/nullptr);
    size -= count;
  }
  CloseHandle(file);
  return written;
}

bool unpack(const wchar_t *target) {
  static wchar_t path[PATH_CHARS];
  size_t target_length = wcslen(target);
  if (target_length + 2 >= PATH_CHARS) return false;
  wcscpy(path, target);
  ensure_directory_tree(path);
  path[target_length] = L'\\';
  for (;;) {
    size_t length = target_length + 1;
    unsigned char unit[2];
    for (;;) {
      if (!read_decoded(unit, 2) || length + 1 >= PATH_CHARS) return false;
      if (unit[0] == 0 && unit[1] == 0) break;
      path[length++] = static_cast<wchar_t>(unit[0] | (unit[1] << 8));
    }
    if (length == target_length + 1) return true;  // the end record
    path[length] = L'\0';
    unsigned char size_bytes[8];
    if (!read_decoded(size_bytes, 8)) return false;
    unsigned long long size = 0;
    for (int i = 7; i >= 0; --i) size = (size << 8) | size_bytes[i];
    wchar_t *separator = wcsrchr(path, L'\\');
    *separator = L'\0';
    ensure_directory_tree(path);
    *separator = L'\\';
    if (!write_file_from_stream(path, size)) return false;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (__argc != 2) return 1;
  decoder = ZSTD_createDCtx();
  if (decoder == nullptr) return 1;
  input = {bench_embedded_data + BLOCK_HEADER_BYTES, embedded_data_length() - BLOCK_HEADER_BYTES, 0};
  return unpack(__wargv[1]) ? 0 : 1;
}
