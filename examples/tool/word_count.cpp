// A small command-line program of several files: word-count.exe counts the
// lines, words and bytes of the files it is given (or of its standard
// input), with text_counting.dll beside it doing the counting and
// share\about.txt, read relative to the program's own folder, for --about.
// Ends with 0, or 1 when a file cannot be read.
//
//   word-count [--about] [FILE...]
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

#include "examples/tool/text_counting.h"

namespace {

void print_counts(const text_counts &counts, const wchar_t *name) {
  wprintf(L"%8llu %8llu %8llu %ls\n", counts.lines, counts.words, counts.bytes, name);
}

void count_handle(HANDLE file, text_counts *counts) {
  char buffer[65536];
  DWORD size = 0;
  bool in_word = false;
  while (ReadFile(file, buffer, sizeof buffer, &size, nullptr) && size > 0) {
    count_text(buffer, size, counts, &in_word);
  }
}

int print_about() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 1;
  wcsrchr(path, L'\\')[1] = L'\0';
  wcscat(path, L"share\\about.txt");
  FILE *about = _wfopen(path, L"rb");
  if (about == nullptr) {
    fwprintf(stderr, L"word-count: %ls: cannot read\n", path);
    return 1;
  }
  char buffer[4096];
  size_t size = fread(buffer, 1, sizeof buffer, about);
  fclose(about);
  fwrite(buffer, 1, size, stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc == 2 && wcscmp(argv[1], L"--about") == 0) return print_about();
  if (argc == 1) {
    text_counts counts{};
    count_handle(GetStdHandle(STD_INPUT_HANDLE), &counts);
    print_counts(counts, L"-");
    return 0;
  }
  int status = 0;
  text_counts total{};
  for (int i = 1; i < argc; ++i) {
    HANDLE file = CreateFileW(argv[i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      fwprintf(stderr, L"word-count: %ls: cannot open (error %lu)\n", argv[i], GetLastError());
      status = 1;
      continue;
    }
    text_counts counts{};
    count_handle(file, &counts);
    CloseHandle(file);
    print_counts(counts, argv[i]);
    total.lines += counts.lines;
    total.words += counts.words;
    total.bytes += counts.bytes;
  }
  if (argc > 2) print_counts(total, L"total");
  return status;
}
