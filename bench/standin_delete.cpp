// Stand-ins for deleting the unpacked tree. "standin_delete shell DIR"
// makes the delete call the clean-up used to make, once: SHFileOperationW
// (shell32 loaded at first use) with FO_DELETE, the flags 0x0414, a
// double-NUL list and empty pTo and title; it stays as the reference for
// what the launcher's own delete replaced.
// "standin_delete files DIR" deletes the tree file by file (DeleteFileW,
// RemoveDirectoryW), for comparison; "standin_delete tree DIR" with the
// launcher's own delete_directory_tree; "standin_delete poolN DIR" lists
// the tree, deletes its files on N threads at once and then its folders
// bottom-up (whether a pool shortens the clean-up). Exit code 0 when DIR
// is gone.
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "base/tree_delete.h"


namespace {

constexpr size_t PATH_CHARS = 4096;

void delete_with_shell(const wchar_t *directory) {
  static wchar_t list[PATH_CHARS + 1];
  size_t length = wcslen(directory);
  if (length + 2 > PATH_CHARS + 1) return;
  wmemcpy(list, directory, length);
  list[length] = L'\0';
  list[length + 1] = L'\0';
  SHFILEOPSTRUCTW operation;
  ZeroMemory(&operation, sizeof operation);
  operation.hwnd = nullptr;
  operation.wFunc = FO_DELETE;
  operation.pFrom = list;
  operation.pTo = L"";
  operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  operation.fAnyOperationsAborted = FALSE;
  operation.hNameMappings = nullptr;
  operation.lpszProgressTitle = L"";
  using function = int(WINAPI *)(LPSHFILEOPSTRUCTW);
  HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (shell32 == nullptr) return;
  auto file_operation =
      reinterpret_cast<function>(reinterpret_cast<void (*)()>(GetProcAddress(shell32, "SHFileOperationW")));
  if (file_operation != nullptr) file_operation(&operation);
}

// Depth first; path holds the directory on entry and again on return.
void delete_file_by_file(wchar_t *path, size_t length) {
  if (length + 3 >= PATH_CHARS) return;
  wcscpy(path + length, L"\\*");
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(path, FindExInfoBasic, &entry, FindExSearchNameMatch, /*filter=*/nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
      size_t name_length = wcslen(entry.cFileName);
      if (length + 1 + name_length >= PATH_CHARS) continue;
      path[length] = L'\\';
      wcscpy(path + length + 1, entry.cFileName);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        delete_file_by_file(path, length + 1 + name_length);
      } else {
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path);
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  path[length] = L'\0';
  RemoveDirectoryW(path);
}

// Every file and folder below path (folders after what they hold).
void list_tree(const std::wstring &path, std::vector<std::wstring> &files, std::vector<std::wstring> &folders) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                                   /*filter=*/nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
      std::wstring child = path + L"\\" + entry.cFileName;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        list_tree(child, files, folders);
      } else {
        files.push_back(child);
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  folders.push_back(path);
}

std::vector<std::wstring> pool_files;
LONG next_file = -1;

DWORD WINAPI delete_listed_files(void *) {
  for (;;) {
    LONG i = InterlockedIncrement(&next_file);
    if (i >= static_cast<LONG>(pool_files.size())) return 0;
    DeleteFileW(pool_files[i].c_str());
  }
}

void delete_on_pool(const wchar_t *directory, int threads) {
  std::vector<std::wstring> folders;
  list_tree(directory, pool_files, folders);
  std::vector<HANDLE> started;
  for (int i = 1; i < threads; ++i) {
    HANDLE thread = CreateThread(nullptr, 65536, delete_listed_files, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION,
                                 nullptr);
    if (thread != nullptr) started.push_back(thread);
  }
  delete_listed_files(nullptr);
  if (!started.empty()) {
    WaitForMultipleObjects(static_cast<DWORD>(started.size()), started.data(), TRUE, INFINITE);
  }
  for (const std::wstring &folder : folders) RemoveDirectoryW(folder.c_str());
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (__argc != 3) return 1;
  const wchar_t *directory = __wargv[2];
  if (wcscmp(__wargv[1], L"shell") == 0) {
    delete_with_shell(directory);
  } else if (wcsncmp(__wargv[1], L"pool", 4) == 0) {
    int threads = _wtoi(__wargv[1] + 4);
    if (threads < 1 || threads > 64) return 1;
    delete_on_pool(directory, threads);
  } else if (wcscmp(__wargv[1], L"tree") == 0) {
    delete_directory_tree(directory, /*deadline_tick=*/0);
  } else if (wcscmp(__wargv[1], L"files") == 0) {
    static wchar_t path[PATH_CHARS];
    size_t length = wcslen(directory);
    if (length >= PATH_CHARS) return 1;
    wcscpy(path, directory);
    delete_file_by_file(path, length);
  } else {
    return 1;
  }
  return GetFileAttributesW(directory) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}
