// The cached mode's warm check two ways, on a kept tree: one attribute
// read per file and per folder (GetFileAttributesExW, GetFileAttributesW),
// as the launcher does, against one listing per folder (FindFirstFileExW),
// which reports every entry's size, write time and attributes at once.
// The file list is taken from the tree first, untimed; each way then runs
// ROUNDS times, alternating, and the median of each is printed in ms.
//
//   bench_check.exe TREE [ROUNDS]
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct entry {
  std::wstring folder;  // relative, empty for the tree itself
  std::wstring name;
  ULONGLONG size;
  ULONGLONG written;
};

std::vector<entry> files;
std::vector<std::wstring> folders;

void collect(const std::wstring &tree, const std::wstring &folder) {
  folders.push_back(folder);
  std::wstring pattern = tree + (folder.empty() ? L"" : L"\\" + folder) + L"\\*";
  WIN32_FIND_DATAW data;
  HANDLE listing = FindFirstFileW(pattern.c_str(), &data);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::wstring relative = folder.empty() ? name : folder + L"\\" + name;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      collect(tree, relative);
    } else {
      files.push_back({folder, name, (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                       (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime});
    }
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
}

double now_ms() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return counter.QuadPart * 1000.0 / frequency.QuadPart;
}

// Today's check: each folder's attributes once, then each file's.
bool check_by_attributes(const std::wstring &tree) {
  bool whole = true;
  for (const std::wstring &folder : folders) {
    DWORD attributes = GetFileAttributesW((folder.empty() ? tree : tree + L"\\" + folder).c_str());
    whole = whole && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
  }
  for (const entry &file : files) {
    std::wstring path = tree + (file.folder.empty() ? L"" : L"\\" + file.folder) + L"\\" + file.name;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    whole = whole && size == file.size;
  }
  return whole;
}

// One listing per folder, every expected file looked up in it.
bool check_by_listing(const std::wstring &tree) {
  bool whole = true;
  std::vector<std::pair<std::wstring, ULONGLONG>> seen;
  for (const std::wstring &folder : folders) {
    seen.clear();
    std::wstring pattern = tree + (folder.empty() ? L"" : L"\\" + folder) + L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return false;
    do {
      seen.push_back({data.cFileName, (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (FindNextFileW(listing, &data));
    FindClose(listing);
    std::sort(seen.begin(), seen.end());
    for (const entry &file : files) {
      if (file.folder != folder) continue;
      auto found = std::lower_bound(seen.begin(), seen.end(), std::make_pair(file.name, 0ull));
      whole = whole && found != seen.end() && found->first == file.name && found->second == file.size;
    }
  }
  return whole;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return 2;
  std::wstring tree = argv[1];
  int rounds = argc > 2 ? _wtoi(argv[2]) : 15;
  collect(tree, L"");
  std::vector<double> by_attributes, by_listing;
  for (int round = 0; round < rounds; ++round) {
    double start = now_ms();
    bool a = check_by_attributes(tree);
    double middle = now_ms();
    bool b = check_by_listing(tree);
    double end = now_ms();
    if (!a || !b) return 1;
    by_attributes.push_back(middle - start);
    by_listing.push_back(end - middle);
  }
  printf("files %zu folders %zu attributes %.1f ms listing %.1f ms\n", files.size(), folders.size(),
         median(by_attributes), median(by_listing));
  return 0;
}
