// The launcher's spine: one run of the executable, parent or child role.
#pragma once

// Runs the fixed sequence of both roles and returns the process exit code:
// the child's exit code in the parent role, run_code's result in the child
// role. Every failure ends the process before a return.
int launcher_main();

// Replaces the expanded target directory by its full path, in place;
// aborts when the system cannot give one within MAX_PATH_CHARS.
void make_target_directory_absolute();
