// The example's main module: the launcher loads it and calls run_code. It
// prints its arguments, a text from the DLL it imports, the text of
// data\message.txt and the name of every file unpacked beside it, and
// returns 0.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "words.h"

namespace {

std::string to_utf8(const std::wstring &text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                 nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &result[0], size, nullptr, nullptr);
  return result;
}

// Every file below FOLDER, by its path relative to ROOT.
void list_files(const std::wstring &root, const std::wstring &folder, std::vector<std::string> &names) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((root + L"\\" + folder + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      list_files(root, folder + name + L"\\", names);
    } else {
      names.push_back(to_utf8(folder + name));
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::string read_text(const std::wstring &path) {
  std::string text;
  FILE *file = _wfopen(path.c_str(), L"rb");
  if (file == nullptr) return "(missing)\n";
  char buffer[4096];
  size_t read;
  while ((read = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, read);
  fclose(file);
  return text;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t **argv, const wchar_t *main_module_path) {
  std::wstring folder = main_module_path;
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  std::string report;
  for (int i = 1; i < argc; ++i) report += "argument " + to_utf8(argv[i]) + "\n";
  report += std::string(hello_words()) + "\n";
  report += "message: " + read_text(folder + L"\\data\\message.txt");
  std::vector<std::string> names;
  list_files(folder, L"", names);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) report += "file " + name + "\n";
  fwrite(report.data(), 1, report.size(), stdout);
  fflush(stdout);
  return 0;
}
