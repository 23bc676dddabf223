// Builds the child command line from this program's own command line twice
// and prints both results, each followed by a line feed, in one write at
// the end (an abort while building prints nothing).
#include "child/child_command_line.h"
#include "child/tests/probe_output.h"

int wmain() {
  std::string out = probe_utf8(build_child_command_line());
  out += "\n";
  out += probe_utf8(build_child_command_line());
  out += "\n";
  probe_write(out);
  return 0;
}
