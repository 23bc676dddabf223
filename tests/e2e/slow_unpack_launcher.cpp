// A launcher whose every write waits 20 ms first, for the test of a console
// event that arrives while the parent unpacks; built with SLOW_CLOSE_MS,
// one whose every close of a written file waits that long instead, as
// behind an on-access scanner, so that the unpack closes files on its
// threads with many in flight. It runs the launcher's own run sequence over the block
// in the file beside it that has its name with ".block" for ".exe" (its
// child reads the same file).
#include <windows.h>

#include <stdio.h>

#include <vector>

#include "attached/attached_format.h"
#include "attached/file_closer.h"
#include "attached/file_extraction.h"
#include "launcher/run_sequence.h"

extern "C" {
int _dowildcard = 0;
}

namespace {

#ifdef SLOW_CLOSE_MS
BOOL WINAPI slow_close(HANDLE file) {
  Sleep(SLOW_CLOSE_MS);
  return CloseHandle(file);
}
#else
BOOL WINAPI slow_write(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  Sleep(20);
  return WriteFile(file, buffer, bytes, written, overlapped);
}
#endif

std::vector<unsigned char> read_own_block() {
  wchar_t path[4096];
  DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  if (length < 4 || length >= 4090) return {};
  wcscpy(path + length - 4, L".block");
  std::vector<unsigned char> block;
  FILE *file = _wfopen(path, L"rb");
  if (file == nullptr) return block;
  unsigned char chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) block.insert(block.end(), chunk, chunk + got);
  fclose(file);
  return block;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  static std::vector<unsigned char> block = read_own_block();
  if (block.empty()) return 99;
  use_attached_data_for_tests(block.data(), block.size());
#ifdef SLOW_CLOSE_MS
  close_file_for_tests = slow_close;
#else
  write_file_for_tests = slow_write;
#endif
  return launcher_main();
}
