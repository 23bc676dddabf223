// The cost of the record name rule per record, as the launcher's unpack
// pays it: every file below TREE becomes a record name (its path relative
// to TREE, backslashes between folders), and each round checks all of them
// with find_record_name_fault, on the wide strings the walk holds. Prints
// the number of names, their mean length and the median of ROUNDS rounds in
// nanoseconds per name.
//
//   bench_name_rule.exe TREE [ROUNDS]
//
// Built by hand with the benchmark's toolchain, e.g.
//   x86_64-w64-mingw32-g++-posix -O2 -std=c++17 -municode -static -I.
//     bench/bench_name_rule.cpp common/record_name_rule.cpp -o bench_name_rule.exe
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/record_name_rule.h"

namespace {

void list_names(const std::wstring &root, const std::wstring &relative, std::vector<std::wstring> &names) {
  std::wstring pattern = root + (relative.empty() ? L"" : L"\\" + relative) + L"\\*";
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
    std::wstring name = relative.empty() ? entry.cFileName : relative + L"\\" + entry.cFileName;
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) list_names(root, name, names);
    } else {
      names.push_back(name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
}

double now_ns() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) * 1e9 / static_cast<double>(frequency.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_name_rule TREE [ROUNDS]\n");
    return 2;
  }
  int rounds = argc > 2 ? _wtoi(argv[2]) : 15;
  std::vector<std::wstring> names;
  list_names(argv[1], L"", names);
  if (names.empty()) {
    fprintf(stderr, "no files below the tree\n");
    return 1;
  }
  size_t units = 0;
  for (const std::wstring &name : names) units += name.size();
  // Enough passes per round that a round lasts some milliseconds.
  const int passes = static_cast<int>(std::max<size_t>(1, 200000 / names.size()));
  std::vector<double> per_name;
  size_t refused = 0;
  for (int round = 0; round < rounds; ++round) {
    refused = 0;
    double start = now_ns();
    for (int pass = 0; pass < passes; ++pass) {
      for (const std::wstring &name : names) {
        if (find_record_name_fault(name.c_str(), wcslen(name.c_str())).fault != RECORD_NAME_PASSES) ++refused;
      }
    }
    per_name.push_back((now_ns() - start) / (static_cast<double>(passes) * static_cast<double>(names.size())));
  }
  std::sort(per_name.begin(), per_name.end());
  printf("%zu names, %.1f units on average, %zu refused; %.1f ns per name (median of %d rounds, %.1f to %.1f)\n",
         names.size(), static_cast<double>(units) / static_cast<double>(names.size()), refused / passes,
         per_name[per_name.size() / 2], rounds, per_name.front(), per_name.back());
  return 0;
}
