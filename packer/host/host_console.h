// The packer's programs and the host's console: the entry that hands them
// their arguments in UTF-8 (host_entry_posix.cpp, host_entry_windows.cpp,
// compiled into each program), and what the progress line asks of the
// terminal (host_console_posix.cpp, host_console_windows.cpp).
#pragma once

// The body of a program, defined once by each: its arguments in UTF-8.
// Standard output and standard error take UTF-8 and '\n' line ends on
// every host.
int run_host_program(int argc, char **argv);

// True when standard error is a terminal (a console on Windows) on which a
// line can be redrawn in place with '\r' and "\x1b[K".
bool standard_error_is_terminal();
