#include "launcher/run_sequence.h"

#include <stdlib.h>
#include <windows.h>

#include "attached/attached_format.h"

int launcher_main() {
  int argc = __argc;
  wchar_t **argv = __wargv;
  (void)argc;
  (void)argv;

  // Take the current directory out of the DLL search path of this process.
  SetDllDirectoryW(L"");

  // Role decision, environment preparation, target directory and console
  // handler come here (not built yet).

  check_attached_data_header();

  // Reading and unpacking the attached data, the child's launch and the
  // hand-off to the main module come here (not built yet).
  return 0;
}
