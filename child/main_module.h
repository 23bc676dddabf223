// The child role's hand-off to the packaged application's main module.
#pragma once

// The main module's entry: the child's argument count, the C runtime's wide
// argument vector and the main module path; its result is the exit code.
using run_code_function = int (*)(int argc, wchar_t **argv, const wchar_t *main_module_path);

// Adds the target directory to the DLL search directories, loads the main
// module (main_module_path) so that it and its dependencies are found only
// beside it, in the target directory and in the system directory, and
// calls its export run_code on this thread. Returns run_code's result. A
// module that does not load ends the process with "Error, load DLL." and
// the system error; one without run_code with "Error, DLL entry point not
// found."; both with exit code 2.
int run_main_module();
