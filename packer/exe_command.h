// `tavrin exe`: writes a launcher executable around an attached data block,
// from the prebuilt launcher that travels inside the tavrin program. No
// compiler, linker or resource compiler is involved.
#pragma once

// argv[1] is "exe". Returns the exit status: 0 written, 1 refused or
// failed, 2 usage error.
int run_exe_command(int argc, char **argv);
