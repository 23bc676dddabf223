// Stand-ins for deleting the unpacked tree. "standin_delete shell DIR"
// makes the delete call the clean-up used to make, once: SHFileOperationW
// (shell32 loaded at first use) with FO_DELETE, the flags 0x0414, a
// double-NUL list and empty pTo and title; it stays as the reference for
// what the launcher's own delete replaced.
// "standin_delete files DIR" deletes the tree file by file (DeleteFileW,
// RemoveDirectoryW), for comparison; "standin_delete tree DIR" with the
// launcher's own delete_directory_tree. Exit code 0 when DIR is gone.
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  if (__argc != 3) return 1;
  const wchar_t *directory = __wargv[2];
  if (wcscmp(__wargv[1], L"shell") == 0) {
    delete_with_shell(directory);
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
