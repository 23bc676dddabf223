// The entry of a packer program on Windows (linked with -municode): the
// wide arguments become UTF-8, standard output and standard error carry
// the program's bytes unchanged ('\n' stays '\n', as on POSIX hosts), and
// a console shows them as UTF-8 for as long as the program runs.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "packer/host/host_console.h"
#include "packer/host/host_windows.h"

namespace {

UINT console_code_page_before = 0;

void restore_console_code_page() {
  if (console_code_page_before != 0) SetConsoleOutputCP(console_code_page_before);
}

bool is_console(DWORD which) {
  DWORD mode = 0;
  HANDLE handle = GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

int wmain(int argc, wchar_t **wargv) {
  std::vector<std::string> args(static_cast<std::size_t>(argc));
  std::vector<char *> argv;
  for (int i = 0; i < argc; ++i) {
    // An unpaired surrogate cannot be given in UTF-8; no file can be named
    // by such an argument anyway.
    if (!wide_to_utf8(wargv[i], args[static_cast<std::size_t>(i)])) {
      std::fprintf(stderr, "error: argument %d is not valid UTF-16\n", i);
      return 2;
    }
    argv.push_back(args[static_cast<std::size_t>(i)].data());
  }
  argv.push_back(nullptr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  if (is_console(STD_OUTPUT_HANDLE) || is_console(STD_ERROR_HANDLE)) {
    console_code_page_before = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_console_code_page);
  }
  int status = run_host_program(argc, argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  return status;
}
