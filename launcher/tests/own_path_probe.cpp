// Prints both variants of its own executable path, as UTF-8, one per line:
//   unresolved=<path>
//   resolved=<path>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "launcher/own_path.h"

namespace {

std::string utf8(const wchar_t *text) {
  int size = WideCharToMultiByte(CP_UTF8, /*flags=*/0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string result(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  WideCharToMultiByte(CP_UTF8, /*flags=*/0, text, -1, &result[0], size, nullptr, nullptr);
  result.resize(result.size() - 1);
  return result;
}

}  // namespace

int wmain() {
  printf("unresolved=%s\n", utf8(get_own_executable_path(/*resolve=*/false)).c_str());
  printf("resolved=%s\n", utf8(get_own_executable_path(/*resolve=*/true)).c_str());
  return 0;
}
