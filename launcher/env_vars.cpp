#include "launcher/env_vars.h"

#include <stdlib.h>
#include <wchar.h>

#include "launcher/fatal_error.h"

DWORD(WINAPI *get_environment_variable_for_tests)(const wchar_t *name, wchar_t *buffer,
                                                  DWORD size) = GetEnvironmentVariableW;

void widen_text_bounded(const char *text, wchar_t *buffer, size_t capacity) {
  if (capacity == 0) abort_launcher();
  buffer[0] = L'\0';
  size_t length = 0;
  for (const char *byte = text; *byte != '\0'; ++byte) {
    // One byte at a time, so that a multibyte sequence can never swallow
    // the bytes after it: the launcher never changes the locale, and in the
    // default locale every byte becomes the wide character of its value.
    const char single[2] = {*byte, '\0'};
    wchar_t converted[2] = {L'\0', L'\0'};
    if (mbstowcs(converted, single, 2) != 1) abort_launcher();
    if (length + 1 >= capacity) abort_launcher();
    buffer[length++] = converted[0];
    buffer[length] = L'\0';
  }
}

void widen_env_var_name(const char *name, wchar_t *buffer) {
  widen_text_bounded(name, buffer, ENV_NAME_CHARS);
}

wchar_t *read_env_var_w(const wchar_t *name) {
  wchar_t value[ENV_VALUE_CHARS];
  value[0] = L'\0';
  DWORD length = get_environment_variable_for_tests(name, value, static_cast<DWORD>(ENV_VALUE_CHARS));
  // 0: absent, empty or failed. A value that does not fit makes the call
  // report the size it needs (terminator included) and leave the buffer.
  if (length == 0 || length >= ENV_VALUE_CHARS) return nullptr;
  wchar_t *copy = static_cast<wchar_t *>(malloc((length + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return nullptr;
  wmemcpy(copy, value, length);
  copy[length] = L'\0';
  return copy;
}

wchar_t *read_env_var(const char *name) {
  wchar_t wide_name[ENV_NAME_CHARS];
  widen_env_var_name(name, wide_name);
  return read_env_var_w(wide_name);
}

void set_env_var(const char *name, const wchar_t *value) {
  wchar_t wide_name[ENV_NAME_CHARS];
  widen_env_var_name(name, wide_name);
  SetEnvironmentVariableW(wide_name, value);
}

void unset_env_var(const char *name) {
  wchar_t wide_name[ENV_NAME_CHARS];
  widen_env_var_name(name, wide_name);
  SetEnvironmentVariableW(wide_name, /*value=*/nullptr);
}
