// What the tool is doing, in a few words, for the one line that ends a run
// whose memory ran out: "out of memory while packing app into app.exe".
// Each verb names its steps as it begins them.
#pragma once

#include <string>

// Keeps a copy of `what` in a fixed buffer (cut at its capacity), so that
// the report needs no allocation.
void set_tool_activity(const std::string &what);

// The words last set ("working" before any).
const char *read_tool_activity();
