#include "exec/exec_errors.h"

#include <stdio.h>

#include "launcher/fatal_error.h"

namespace {

// Room for a message with a path of the launcher's longest.
constexpr size_t MESSAGE_CHARS = 16384;

char message[MESSAGE_CHARS];

// The path in the system's 8-bit code page, the code page of every other
// text the launcher prints; a character it lacks shows as '?'.
void format_message(const char *format, const wchar_t *path) {
  char narrow_path[MESSAGE_CHARS / 2];
  int length = WideCharToMultiByte(CP_ACP, /*flags=*/0, path, -1, narrow_path, sizeof narrow_path,
                                   /*default_char=*/nullptr, /*used_default=*/nullptr);
  if (length <= 0) snprintf(narrow_path, sizeof narrow_path, "%s", "?");
  snprintf(message, sizeof message, format, narrow_path);
}

}  // namespace

void fail_naming_path(const char *format, const wchar_t *path) {
  format_message(format, path);
  fail_with_message(message);
}

void fail_naming_path_with_system_error(const char *format, const wchar_t *path, DWORD code) {
  format_message(format, path);
  fail_with_system_error(message, code);
}
