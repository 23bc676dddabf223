// Stand-in for the writing limit: writes the files of the embedded record
// list (the launcher's uncompressed record list, linked into read-only
// data) below the directory given as the only argument, in 32 KiB chunks
// straight from the mapped bytes, creating the directories the names
// imply. Exit code 0 when every file was written, 1 otherwise.
#include <windows.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "bench/embedded_data.h"

namespace {

constexpr size_t PATH_CHARS = 4096;
constexpr DWORD WRITE_CHUNK_BYTES = 32 * 1024;
constexpr int KNOWN_DIRECTORY_CAPACITY = 4096;

wchar_t *known_directories[KNOWN_DIRECTORY_CAPACITY];
int known_directory_count = 0;

bool is_known_directory(const wchar_t *path) {
  for (int i = 0; i < known_directory_count; ++i) {
    if (wcscmp(known_directories[i], path) == 0) return true;
  }
  return false;
}

// Creates the directory and those above it that are not known yet,
// top-down, and remembers them. The path is changed during the call and
// restored before it returns.
void ensure_directory_tree(wchar_t *path) {
  if (is_known_directory(path)) return;
  wchar_t *separator = wcsrchr(path, L'\\');
  if (separator != nullptr && separator > path + 2) {
    *separator = L'\0';
    ensure_directory_tree(path);
    *separator = L'\\';
  }
  CreateDirectoryW(path, /*security=*/nullptr);
  if (known_directory_count < KNOWN_DIRECTORY_CAPACITY) known_directories[known_directory_count++] = _wcsdup(path);
}

unsigned long long read_u64_le(const unsigned char *bytes) {
  unsigned long long value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

bool write_whole_file(const wchar_t *path, const unsigned char *contents, unsigned long long size) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_WRITE, /*security=*/nullptr, CREATE_ALWAYS,
                            /*flags=*/0, /*template_file=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = true;
  while (size > 0 && written) {
    DWORD chunk = size < WRITE_CHUNK_BYTES ? static_cast<DWORD>(size) : WRITE_CHUNK_BYTES;
    DWORD count = 0;
    written = WriteFile(file, contents, chunk, &count, /*overlapped=*/nullptr) != FALSE;
    contents += chunk;
    size -= chunk;
  }
  CloseHandle(file);
  return written;
}

// Walks the records; false at the first file that could not be written or
// at a record list that ends early.
bool write_records(const wchar_t *target) {
  const unsigned char *cursor = bench_embedded_data;
  const unsigned char *end = bench_embedded_data_end;
  wchar_t path[PATH_CHARS];
  size_t target_length = wcslen(target);
  if (target_length + 2 >= PATH_CHARS) return false;
  wcscpy(path, target);
  ensure_directory_tree(path);
  path[target_length] = L'\\';
  for (;;) {
    size_t length = target_length + 1;
    for (;;) {
      if (end - cursor < 2 || length + 1 >= PATH_CHARS) return false;
      wchar_t unit = static_cast<wchar_t>(cursor[0] | (cursor[1] << 8));
      cursor += 2;
      if (unit == 0) break;
      path[length++] = unit;
    }
    if (length == target_length + 1) return true;  // the end record
    path[length] = L'\0';
    if (end - cursor < 8) return false;
    unsigned long long size = read_u64_le(cursor);
    cursor += 8;
    if (static_cast<unsigned long long>(end - cursor) < size) return false;
    wchar_t *separator = wcsrchr(path, L'\\');
    *separator = L'\0';
    ensure_directory_tree(path);
    *separator = L'\\';
    if (!write_whole_file(path, cursor, size)) return false;
    cursor += size;
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (__argc != 2) return 1;
  return write_records(__wargv[1]) ? 0 : 1;
}
