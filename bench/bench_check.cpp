// The cached mode's warm check several ways, on a kept tree, each reading
// every folder's and file's attributes (sizes and write times compared
// with what an untimed walk found first):
//   attributes  GetFileAttributesExW per file, GetFileAttributesW per
//               folder, by full path (the launcher's check of a folder of
//               few files)
//   nt-path     NtQueryFullAttributesFile per file by its full NT path
//               (the same without the DOS path conversion)
//   relative    each folder opened once relative to its parent's handle,
//               each file opened relative to its folder's handle and its
//               attributes read through that handle. Wine 8 answers
//               NtQueryFullAttributesFile relative to a folder handle with
//               "not found" for every name, so opening is the only
//               relative way there, and each open is a server round trip
//   listing     each folder opened once, NtQueryDirectoryFile
//               (FileDirectoryInformation, 64 KiB buffer) lists it, every
//               expected file looked up in the listing
//   hybrid      folders of LISTED_FOLDER_FILES files or more listed, the
//               files of the others read by their NT paths (the
//               launcher's way, which reads those with GetFileAttributesExW)
//   find        FindFirstFileExW per folder, as an earlier comparison did
// attributes and relative also run on 2 and 4 threads (each thread a
// share of the files, and of the folders above them). Each way runs
// ROUNDS times, the ways alternating; the median of each is printed in ms.
// A folder handle keeps the mask of its first listing, so files cannot be
// looked up one by one through one handle.
//
//   bench_check.exe TREE [ROUNDS [WAY]]
//
// With WAY (comma-separated prefixes), only the ways whose names start
// with one of them run. Built by hand with the benchmark's toolchain, e.g.
//   x86_64-w64-mingw32-g++-posix -O2 -std=c++17 -municode -static
//     bench/bench_check.cpp -o bench_check.exe -lntdll
#include <windows.h>
#include <winternl.h>

#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

extern "C" {
NTSTATUS NTAPI NtQueryFullAttributesFile(POBJECT_ATTRIBUTES attributes, FILE_NETWORK_OPEN_INFORMATION *information);
NTSTATUS NTAPI NtQueryAttributesFile(POBJECT_ATTRIBUTES attributes, FILE_BASIC_INFORMATION *information);
NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID apc_context,
                                    PIO_STATUS_BLOCK io_status, PVOID information, ULONG length,
                                    FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                    PUNICODE_STRING file_name, BOOLEAN restart_scan);
}

namespace {

struct entry {
  size_t folder;  // index into folders
  std::wstring name;
  ULONGLONG size;
  ULONGLONG written;
};

struct folder_entry {
  std::wstring path;  // relative, empty for the tree itself
  std::wstring name;  // last component
  size_t parent;      // index into folders; the tree's own is itself
};

std::vector<entry> files;
std::vector<folder_entry> folders;
std::wstring tree;

void collect(size_t folder_index) {
  std::wstring folder = folders[folder_index].path;
  std::wstring pattern = tree + (folder.empty() ? L"" : L"\\" + folder) + L"\\*";
  WIN32_FIND_DATAW data;
  HANDLE listing = FindFirstFileW(pattern.c_str(), &data);
  if (listing == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> subfolders;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      subfolders.push_back(name);
    } else {
      files.push_back({folder_index, name, (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                       (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                           data.ftLastWriteTime.dwLowDateTime});
    }
  } while (FindNextFileW(listing, &data));
  FindClose(listing);
  for (const std::wstring &name : subfolders) {
    folders.push_back({folder.empty() ? name : folder + L"\\" + name, name, folder_index});
    collect(folders.size() - 1);
  }
}

std::wstring full_path(const entry &file) {
  const std::wstring &folder = folders[file.folder].path;
  return tree + (folder.empty() ? L"" : L"\\" + folder) + L"\\" + file.name;
}

double now_ms() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return counter.QuadPart * 1000.0 / frequency.QuadPart;
}

bool is_real_folder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// The folders of a share: those that hold one of its files, and all above
// them, each once, parents first (folder indices are in walk order).
std::vector<size_t> folders_of(size_t begin, size_t end) {
  std::vector<bool> needed(folders.size(), false);
  for (size_t i = begin; i < end; ++i) {
    for (size_t f = files[i].folder; !needed[f]; f = folders[f].parent) {
      needed[f] = true;
      if (f == 0) break;
    }
  }
  std::vector<size_t> out;
  for (size_t f = 0; f < folders.size(); ++f) {
    if (needed[f]) out.push_back(f);
  }
  return out;
}

bool check_by_attributes(size_t begin, size_t end) {
  bool whole = true;
  for (size_t f : folders_of(begin, end)) {
    std::wstring path = folders[f].path.empty() ? tree : tree + L"\\" + folders[f].path;
    whole = whole && is_real_folder(GetFileAttributesW(path.c_str()));
  }
  for (size_t i = begin; i < end; ++i) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(full_path(files[i]).c_str(), GetFileExInfoStandard, &data)) return false;
    ULONGLONG size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    ULONGLONG written = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                        data.ftLastWriteTime.dwLowDateTime;
    whole = whole && size == files[i].size && written == files[i].written;
  }
  return whole;
}

void set_name(UNICODE_STRING *string, const std::wstring &name) {
  string->Buffer = const_cast<wchar_t *>(name.c_str());
  string->Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  string->MaximumLength = string->Length;
}

// Opens name (relative to root, or an NT path with a null root), every
// sharing granted; null when it cannot be opened.
HANDLE open_nt(HANDLE root, const std::wstring &name, ACCESS_MASK access, ULONG options) {
  UNICODE_STRING string;
  set_name(&string, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK status;
  HANDLE opened = nullptr;
  NTSTATUS result = NtOpenFile(&opened, access | SYNCHRONIZE, &attributes, &status,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT);
  return NT_SUCCESS(result) ? opened : nullptr;
}

// A folder's listing handle.
constexpr ULONG FOLDER_OPTIONS = FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;

bool query_full(HANDLE root, const std::wstring &name, FILE_NETWORK_OPEN_INFORMATION *information) {
  UNICODE_STRING string;
  set_name(&string, name);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &string, OBJ_CASE_INSENSITIVE, root, nullptr);
  return NT_SUCCESS(NtQueryFullAttributesFile(&attributes, information));
}

bool matches(const FILE_NETWORK_OPEN_INFORMATION &information, const entry &file) {
  return static_cast<ULONGLONG>(information.EndOfFile.QuadPart) == file.size &&
         static_cast<ULONGLONG>(information.LastWriteTime.QuadPart) == file.written &&
         (information.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

bool check_by_nt_path(size_t begin, size_t end) {
  bool whole = true;
  for (size_t f : folders_of(begin, end)) {
    std::wstring path = L"\\??\\" + (folders[f].path.empty() ? tree : tree + L"\\" + folders[f].path);
    FILE_NETWORK_OPEN_INFORMATION information;
    whole = whole && query_full(nullptr, path, &information) && is_real_folder(information.FileAttributes);
  }
  for (size_t i = begin; i < end; ++i) {
    FILE_NETWORK_OPEN_INFORMATION information;
    if (!query_full(nullptr, L"\\??\\" + full_path(files[i]), &information)) return false;
    whole = whole && matches(information, files[i]);
  }
  return whole;
}

// Opens folder f relative to its parent's handle (the tree by its NT path)
// once its own attributes, read the same way, show a real folder.
HANDLE open_folder(size_t f, const std::vector<HANDLE> &handles) {
  HANDLE root = f == 0 ? nullptr : handles[folders[f].parent];
  std::wstring name = f == 0 ? L"\\??\\" + tree : folders[f].name;
  // Wine 8 answers a query relative to a handle with "not found": the
  // folder's own attributes are read by its full path.
  std::wstring path = L"\\??\\" + (folders[f].path.empty() ? tree : tree + L"\\" + folders[f].path);
  FILE_NETWORK_OPEN_INFORMATION information;
  if (!query_full(nullptr, path, &information) || !is_real_folder(information.FileAttributes)) return nullptr;
  return open_nt(root, name, FILE_LIST_DIRECTORY, FOLDER_OPTIONS);
}

extern "C" NTSTATUS NTAPI NtQueryInformationFile(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);

// Wine 8 answers NtQueryFullAttributesFile relative to a folder handle
// with "not found" for every name: the file is opened relative to the
// handle instead, and its attributes read through the file handle.
bool query_opened(HANDLE root, const std::wstring &name, FILE_NETWORK_OPEN_INFORMATION *information) {
  HANDLE file = open_nt(root, name, FILE_READ_ATTRIBUTES, FILE_NON_DIRECTORY_FILE);
  if (file == nullptr) return false;
  IO_STATUS_BLOCK status;
  bool read = NT_SUCCESS(NtQueryInformationFile(file, &status, information, sizeof *information,
                                                FileNetworkOpenInformation));
  CloseHandle(file);
  return read;
}

bool check_relative(size_t begin, size_t end) {
  std::vector<HANDLE> handles(folders.size(), nullptr);
  bool whole = true;
  for (size_t f : folders_of(begin, end)) {
    handles[f] = open_folder(f, handles);
    if (handles[f] == nullptr) whole = false;
    if (!whole) break;
  }
  for (size_t i = begin; whole && i < end; ++i) {
    FILE_NETWORK_OPEN_INFORMATION information;
    whole = query_opened(handles[files[i].folder], files[i].name, &information) && matches(information, files[i]);
  }
  for (HANDLE handle : handles) {
    if (handle != nullptr) CloseHandle(handle);
  }
  return whole;
}

alignas(8) unsigned char listing_buffer[65536];

bool check_by_nt_listing(size_t begin, size_t end) {
  std::vector<HANDLE> handles(folders.size(), nullptr);
  bool whole = true;
  std::vector<std::pair<std::wstring, ULONGLONG>> seen;
  for (size_t f : folders_of(begin, end)) {
    handles[f] = open_folder(f, handles);
    if (handles[f] == nullptr) whole = false;
    if (!whole) break;
    seen.clear();
    bool restart = true;
    for (;;) {
      IO_STATUS_BLOCK status;
      NTSTATUS result = NtQueryDirectoryFile(handles[f], nullptr, nullptr, nullptr, &status, listing_buffer,
                                             sizeof listing_buffer, FileDirectoryInformation,
                                             /*single_entry=*/FALSE, /*file_name=*/nullptr, restart);
      restart = false;
      if (!NT_SUCCESS(result)) break;
      for (size_t offset = 0;;) {
        auto *item = reinterpret_cast<FILE_DIRECTORY_INFORMATION *>(listing_buffer + offset);
        seen.push_back({std::wstring(item->FileName, item->FileNameLength / sizeof(wchar_t)),
                        static_cast<ULONGLONG>(item->EndOfFile.QuadPart)});
        if (item->NextEntryOffset == 0) break;
        offset += item->NextEntryOffset;
      }
    }
    std::sort(seen.begin(), seen.end());
    for (size_t i = begin; i < end; ++i) {
      if (files[i].folder != f) continue;
      auto found = std::lower_bound(seen.begin(), seen.end(), std::make_pair(files[i].name, 0ull));
      whole = whole && found != seen.end() && found->first == files[i].name && found->second == files[i].size;
    }
  }
  for (HANDLE handle : handles) {
    if (handle != nullptr) CloseHandle(handle);
  }
  return whole;
}

// Folders of many files listed (NtQueryDirectoryFile), the files of the
// others read one by one by their NT paths.
constexpr size_t LISTED_FOLDER_FILES = 32;

bool check_hybrid(size_t begin, size_t end) {
  std::vector<size_t> counts(folders.size(), 0);
  for (size_t i = begin; i < end; ++i) ++counts[files[i].folder];
  bool whole = true;
  std::vector<std::pair<std::wstring, ULONGLONG>> seen;
  for (size_t f : folders_of(begin, end)) {
    std::wstring path = L"\\??\\" + (folders[f].path.empty() ? tree : tree + L"\\" + folders[f].path);
    FILE_NETWORK_OPEN_INFORMATION information;
    whole = whole && query_full(nullptr, path, &information) && is_real_folder(information.FileAttributes);
    if (!whole) return false;
    if (counts[f] < LISTED_FOLDER_FILES) {
      for (size_t i = begin; i < end; ++i) {
        if (files[i].folder != f) continue;
        whole = whole && query_full(nullptr, L"\\??\\" + full_path(files[i]), &information) &&
                matches(information, files[i]);
      }
      continue;
    }
    HANDLE folder = open_nt(nullptr, path, FILE_LIST_DIRECTORY, FOLDER_OPTIONS);
    if (folder == nullptr) return false;
    IO_STATUS_BLOCK status;
    seen.clear();
    for (bool restart = true;; restart = false) {
      NTSTATUS result = NtQueryDirectoryFile(folder, nullptr, nullptr, nullptr, &status, listing_buffer,
                                             sizeof listing_buffer, FileDirectoryInformation,
                                             /*single_entry=*/FALSE, /*file_name=*/nullptr, restart);
      if (!NT_SUCCESS(result)) break;
      for (size_t offset = 0;;) {
        auto *item = reinterpret_cast<FILE_DIRECTORY_INFORMATION *>(listing_buffer + offset);
        seen.push_back({std::wstring(item->FileName, item->FileNameLength / sizeof(wchar_t)),
                        static_cast<ULONGLONG>(item->EndOfFile.QuadPart)});
        if (item->NextEntryOffset == 0) break;
        offset += item->NextEntryOffset;
      }
    }
    CloseHandle(folder);
    std::sort(seen.begin(), seen.end());
    for (size_t i = begin; i < end; ++i) {
      if (files[i].folder != f) continue;
      auto found = std::lower_bound(seen.begin(), seen.end(), std::make_pair(files[i].name, 0ull));
      whole = whole && found != seen.end() && found->first == files[i].name && found->second == files[i].size;
    }
  }
  return whole;
}

bool check_by_find(size_t begin, size_t end) {
  bool whole = true;
  std::vector<std::pair<std::wstring, ULONGLONG>> seen;
  for (size_t f : folders_of(begin, end)) {
    seen.clear();
    std::wstring pattern = tree + (folders[f].path.empty() ? L"" : L"\\" + folders[f].path) + L"\\*";
    WIN32_FIND_DATAW data;
    HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return false;
    do {
      seen.push_back({data.cFileName, (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow});
    } while (FindNextFileW(listing, &data));
    FindClose(listing);
    std::sort(seen.begin(), seen.end());
    for (size_t i = begin; i < end; ++i) {
      if (files[i].folder != f) continue;
      auto found = std::lower_bound(seen.begin(), seen.end(), std::make_pair(files[i].name, 0ull));
      whole = whole && found != seen.end() && found->first == files[i].name && found->second == files[i].size;
    }
  }
  return whole;
}

using check_function = bool (*)(size_t, size_t);

struct share {
  check_function check;
  size_t begin;
  size_t end;
  bool whole;
};

DWORD WINAPI run_share(void *parameter) {
  auto *own = static_cast<share *>(parameter);
  own->whole = own->check(own->begin, own->end);
  return 0;
}

// The check on thread_count threads, the first share on this one.
bool check_on_threads(check_function check, int thread_count) {
  share shares[4];
  HANDLE threads[4] = {};
  for (int i = 0; i < thread_count; ++i) {
    shares[i] = {check, files.size() * i / thread_count, files.size() * (i + 1) / thread_count, false};
    if (i > 0) threads[i] = CreateThread(nullptr, 65536, run_share, &shares[i], 0, nullptr);
  }
  run_share(&shares[0]);
  bool whole = shares[0].whole;
  for (int i = 1; i < thread_count; ++i) {
    WaitForSingleObject(threads[i], INFINITE);
    CloseHandle(threads[i]);
    whole = whole && shares[i].whole;
  }
  return whole;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct way {
  const char *name;
  check_function check;
  int threads;
  std::vector<double> times;
};

// True when only is null or one of its comma-separated items starts name.
bool selected(const char *name, const wchar_t *only) {
  if (only == nullptr) return true;
  for (const wchar_t *item = only; *item != L'\0';) {
    size_t i = 0;
    while (item[i] != L'\0' && item[i] != L',' && name[i] == static_cast<char>(item[i])) ++i;
    if (item[i] == L'\0' || item[i] == L',') return true;
    while (*item != L'\0' && *item != L',') ++item;
    if (*item == L',') ++item;
  }
  return false;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc < 2) return 2;
  tree = argv[1];
  int rounds = argc > 2 ? _wtoi(argv[2]) : 15;
  folders.push_back({L"", L"", 0});
  collect(0);
  way ways[] = {
      {"attributes", check_by_attributes, 1, {}},   {"attributes 2 threads", check_by_attributes, 2, {}},
      {"attributes 4 threads", check_by_attributes, 4, {}}, {"nt-path", check_by_nt_path, 1, {}},
      {"relative", check_relative, 1, {}},          {"relative 2 threads", check_relative, 2, {}},
      {"relative 4 threads", check_relative, 4, {}}, {"listing", check_by_nt_listing, 1, {}}, {"hybrid", check_hybrid, 1, {}},
      {"find", check_by_find, 1, {}},
  };
  const wchar_t *only = argc > 3 ? argv[3] : nullptr;
  for (int round = 0; round < rounds; ++round) {
    for (way &w : ways) {
      if (!selected(w.name, only)) continue;
      double start = now_ms();
      bool whole = check_on_threads(w.check, w.threads);
      double end = now_ms();
      if (!whole) {
        printf("%s: the tree is not whole\n", w.name);
        return 1;
      }
      w.times.push_back(end - start);
    }
  }
  printf("files %zu folders %zu, medians of %d rounds (ms)\n", files.size(), folders.size(), rounds);
  for (way &w : ways) {
    if (selected(w.name, only)) printf("  %-22s %8.1f\n", w.name, median(w.times));
  }
  return 0;
}
