// Starting the program from the unpacked tree and waiting for it.
#pragma once

#include <windows.h>

// Starts the program at program_path (the application name: nothing is
// searched for) with command_line, the inherited handles, environment and
// current directory, and this process's standard handles; puts it into a
// job of its own that ends it (and whatever it starts without breaking
// away) when this process ends; waits for it and returns its exit code
// (1 when that cannot be read). Console events are left to the program:
// this process outlives them until the program has ended. When the
// launcher's parent process ends first, the program is ended too. A
// program that cannot be started ends the process with "Error, couldn't
// start program '<name>'." (name: its path in the tree) and the system
// error, exit code 2. Main thread, once.
DWORD run_program(const wchar_t *program_path, wchar_t *command_line, const wchar_t *name);
