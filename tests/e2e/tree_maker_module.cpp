// A main module for the clean-up's end-to-end tests: while it runs it adds
// to the tree it was unpacked into, as applications do.
//   --deep N      nested folders below its own folder until a path nears N
//                 units, a file at the bottom; prints "deepest LENGTH"
//   --read-only   a read-only file in a read-only folder
//   --start PROG  starts PROG detached, as an application starts a helper
//                 that should outlive it; prints "helper PID"
//   --wait        prints "pid PID" (its own), then "ready", then waits (at
//                 most two minutes) until a file named "go" appears in its
//                 folder
// Returns 0.
#include <windows.h>

#include <wchar.h>

#include <string>

namespace {

void write_text(const std::string &text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Folders of 200-unit names, created through "\\?\" paths, until one more
// would pass the length asked for.
void make_deep_tree(const std::wstring &folder, size_t length) {
  std::wstring path = L"\\\\?\\" + folder + L"\\deep";
  CreateDirectoryW(path.c_str(), nullptr);
  const std::wstring level(200, L'd');
  while (path.size() - 4 + 1 + level.size() + 11 < length) {
    path += L"\\" + level;
    if (!CreateDirectoryW(path.c_str(), nullptr)) break;
  }
  path += L"\\bottom.txt";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  write_text("deepest " + std::to_string(path.size() - 4) + (file != INVALID_HANDLE_VALUE ? "\n" : " failed\n"));
}

void make_read_only_entries(const std::wstring &folder) {
  std::wstring directory = folder + L"\\read-only folder";
  CreateDirectoryW(directory.c_str(), nullptr);
  std::wstring file_path = directory + L"\\read-only file.txt";
  HANDLE file = CreateFileW(file_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  SetFileAttributesW(file_path.c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW(directory.c_str(), FILE_ATTRIBUTE_READONLY);
}

void start_helper(const wchar_t *program) {
  std::wstring command_line = L"\"" + std::wstring(program) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program, &command_line[0], nullptr, nullptr, /*inherit_handles=*/FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &info)) {
    write_text("helper failed\n");
    return;
  }
  write_text("helper " + std::to_string(info.dwProcessId) + "\n");
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

void wait_for_go(const std::wstring &folder) {
  write_text("pid " + std::to_string(GetCurrentProcessId()) + "\nready\n");
  std::wstring go = folder + L"\\go";
  for (int i = 0; i < 2400 && GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_module_path) {
  std::wstring folder = main_module_path;
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  for (int i = 1; i < argc; ++i) {
    if (wcscmp(argv[i], L"--deep") == 0 && i + 1 < argc) {
      make_deep_tree(folder, wcstoul(argv[++i], nullptr, 10));
    } else if (wcscmp(argv[i], L"--read-only") == 0) {
      make_read_only_entries(folder);
    } else if (wcscmp(argv[i], L"--start") == 0 && i + 1 < argc) {
      start_helper(argv[++i]);
    } else if (wcscmp(argv[i], L"--wait") == 0) {
      wait_for_go(folder);
    }
  }
  return 0;
}
