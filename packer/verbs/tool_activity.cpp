#include "packer/verbs/tool_activity.h"

#include <cstring>

namespace {

constexpr std::size_t ACTIVITY_CHARS = 1024;
char activity[ACTIVITY_CHARS] = "working";

}  // namespace

void set_tool_activity(const std::string &what) {
  std::size_t length = what.size() < ACTIVITY_CHARS - 1 ? what.size() : ACTIVITY_CHARS - 1;
  std::memcpy(activity, what.data(), length);
  activity[length] = '\0';
}

const char *read_tool_activity() { return activity; }
