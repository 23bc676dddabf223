// The launcher's GUI entry point: everything else lives in the libraries.
#include <windows.h>

#include "launcher/run_sequence.h"

// The C runtime splits the command line into its wide argument vector
// without expanding wildcards.
extern "C" {
int _dowildcard = 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) { return launcher_main(); }
