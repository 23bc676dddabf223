// The command that the peer's executable starts from its unpacked tree: it
// records the moment it is entered and its own creation time, and ends
// with 0. The peer's start latency ends where this program begins.
#include <windows.h>

#include "bench/bench_marks.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, LPWSTR, int) {
  unsigned long long entered = precise_time_now();
  append_mark("marker_entered", entered);
  append_mark("marker_created", process_creation_time(GetCurrentProcess()));
  return 0;
}
