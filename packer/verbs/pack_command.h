// `tavrin pack`: an application folder to a launcher executable in one
// step, what `tavrin create` then `tavrin exe` would write, with the
// checks of both made before the slow compression and the block kept in
// memory between the two.
#pragma once

// argv[1] is "pack". Returns the exit status: 0 written, 1 refused or
// failed, 2 usage error.
int run_pack_command(int argc, char **argv);

// Tests only: when set, called once the folder has been listed and before
// any of its files is read, so that a test can replace a file in between.
extern void (*after_pack_listing_for_tests)();
