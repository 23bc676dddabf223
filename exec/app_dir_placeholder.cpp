#include "exec/app_dir_placeholder.h"

#include <wchar.h>

#include "base/launcher_abort.h"

namespace {

constexpr size_t PLACEHOLDER_LENGTH = sizeof APP_DIR_PLACEHOLDER / sizeof APP_DIR_PLACEHOLDER[0] - 1;
constexpr size_t LITERAL_LENGTH = sizeof APP_DIR_LITERAL / sizeof APP_DIR_LITERAL[0] - 1;

void append_units(wchar_t *buffer, size_t capacity, size_t *length, const wchar_t *units, size_t count) {
  if (*length + count >= capacity) abort_launcher();
  wmemcpy(buffer + *length, units, count);
  *length += count;
  buffer[*length] = L'\0';
}

}  // namespace

void expand_app_dir(wchar_t *buffer, size_t capacity, const wchar_t *argument, const wchar_t *app_dir) {
  if (capacity == 0) abort_launcher();
  size_t length = 0;
  buffer[0] = L'\0';
  const wchar_t *c = argument;
  while (*c != L'\0') {
    if (wcsncmp(c, APP_DIR_LITERAL, LITERAL_LENGTH) == 0) {
      append_units(buffer, capacity, &length, APP_DIR_PLACEHOLDER, PLACEHOLDER_LENGTH);
      c += LITERAL_LENGTH;
    } else if (wcsncmp(c, APP_DIR_PLACEHOLDER, PLACEHOLDER_LENGTH) == 0) {
      append_units(buffer, capacity, &length, app_dir, wcslen(app_dir));
      c += PLACEHOLDER_LENGTH;
    } else {
      append_units(buffer, capacity, &length, c, 1);
      ++c;
    }
  }
}
