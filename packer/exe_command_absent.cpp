// `tavrin exe` in a build that does not carry the prebuilt launchers: the
// verb is known, and says that this build cannot write launchers.
#include "packer/exe_command.h"

#include <iostream>

int run_exe_command(int, char **) {
  std::cerr << "tavrin: exe: this build cannot write launchers; use the Linux build of tavrin\n";
  return 1;
}
