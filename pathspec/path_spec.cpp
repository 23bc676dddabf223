#include "pathspec/path_spec.h"

#include <shlobj.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>

#include "base/shell_functions.h"
#include "base/wide_copy.h"
#include "launcher/env_vars.h"
#include "launcher/fatal_error.h"
#include "launcher/shared_state.h"
#include "pathspec/build_strings.h"
#include "pathspec/path_spec_scan.h"
#include "pathspec/random_token.h"

DWORD(WINAPI *get_temp_path_for_tests)(DWORD capacity, wchar_t *path) = GetTempPathW;
HRESULT (*get_folder_path_for_tests)(int folder, wchar_t *path) = shell_get_folder_path;

namespace {

constexpr size_t PROCESS_ID_TEXT_CHARS = 128;
static_assert(TIME_VALUE_CHARS >= RANDOM_TOKEN_CHARS, "a fresh value buffer holds a token");
static_assert(EXPANDED_PATH_CHARS == MAX_PATH_CHARS, "the tool checks specs against the launcher's capacity");

size_t text_length(const wchar_t *output, size_t capacity) {
  size_t length = wcsnlen(output, capacity);
  if (length >= capacity) abort_launcher();
  return length;
}

// The system writes the path, terminator included, straight after the text.
// A failed call, or a path that does not fit, fails the expansion: going on
// with nothing appended would put the rest of the path spec ("\onefile_...") in
// the root of the current drive.
bool append_temp_path(wchar_t *output, size_t capacity) {
  size_t length = text_length(output, capacity);
  size_t remaining = capacity - length;
  DWORD size = remaining > MAXDWORD ? MAXDWORD : static_cast<DWORD>(remaining);
  DWORD written = get_temp_path_for_tests(size, output + length);
  if (written == 0 || written >= size) {
    output[length] = L'\0';
    return false;
  }
  return true;
}

// argv[0] of the C runtime's wide argument vector, as split at start-up.
const wchar_t *program_argument() {
  if (__argc < 1 || __wargv == nullptr || __wargv[0] == nullptr) abort_launcher();
  return __wargv[0];
}

// Aborts unless snprintf wrote its whole text into a buffer of capacity bytes.
void check_formatted(int written, size_t capacity) {
  if (written < 0 || static_cast<size_t>(written) >= capacity) abort_launcher();
}

// TAVRIN_ONEFILE_PARENT when set, else this process's id. The variable's
// text must be digits only: the parent wrote it with "%ld" of its id, so
// anything else (a sign, a blank) was not written by a parent.
void append_process_id(wchar_t *output, size_t capacity) {
  wchar_t *parent = read_env_var(ENV_PARENT);
  if (parent != nullptr) {
    for (const wchar_t *c = parent; *c != L'\0'; ++c) {
      if (!iswctype(static_cast<wint_t>(*c), _DIGIT)) abort_launcher();
    }
    append_wide_bounded(output, parent, capacity);
    free(parent);
    return;
  }
  char text[PROCESS_ID_TEXT_CHARS];
  check_formatted(snprintf(text, sizeof text, "%ld", static_cast<long>(GetCurrentProcessId())), sizeof text);
  wchar_t wide[PROCESS_ID_TEXT_CHARS];
  widen_text_bounded(text, wide, PROCESS_ID_TEXT_CHARS);
  append_wide_bounded(output, wide, capacity);
}

// The system time as a signed count of 100 ns units since 1601.
long long read_system_time() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return static_cast<long long>((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

void format_time_value(long long system_time, wchar_t *text, size_t capacity) {
  char narrow[TIME_VALUE_CHARS];
  check_formatted(snprintf(narrow, sizeof narrow, "%lld", system_time), sizeof narrow);
  widen_text_bounded(narrow, text, capacity);
}

// {RANDOM}, {TIME_US}, {TIME}: the variable's value when set, unchecked;
// else a fresh value, stored before it is used so that every later
// expansion here and in the child repeats it. Storing is not checked.
void append_stored_value(wchar_t *output, size_t capacity, const char *variable, placeholder which) {
  wchar_t *stored = read_env_var(variable);
  if (stored != nullptr) {
    append_wide_bounded(output, stored, capacity);
    free(stored);
    return;
  }
  wchar_t fresh[TIME_VALUE_CHARS];
  if (which == placeholder::random) {
    generate_random_token(fresh);
  } else if (which == placeholder::time_us) {
    format_time_us_value(read_system_time(), fresh, TIME_VALUE_CHARS);
  } else {
    format_time_value(read_system_time(), fresh, TIME_VALUE_CHARS);
  }
  set_env_var(variable, fresh);
  append_wide_bounded(output, fresh, capacity);
}

// The launcher's values: a placeholder's value that cannot be had fails
// the expansion ({TEMP}, {HOME}, {CACHE_DIR}); one that does not fit
// aborts, except {TEMP}'s.
bool append_launcher_value(wchar_t *output, placeholder which, size_t capacity) {
  switch (which) {
    case placeholder::temp: return append_temp_path(output, capacity);
    case placeholder::program: append_wide_bounded(output, program_argument(), capacity); break;
    case placeholder::pid: append_process_id(output, capacity); break;
    case placeholder::home: return append_shell_folder(output, CSIDL_PROFILE, capacity);
    case placeholder::cache_dir: return append_shell_folder(output, CSIDL_LOCAL_APPDATA, capacity);
    case placeholder::company: append_wide_bounded(output, build_company_name(), capacity); break;
    case placeholder::product: append_wide_bounded(output, build_product_name(), capacity); break;
    case placeholder::version: append_wide_bounded(output, build_version(), capacity); break;
    case placeholder::file_version: append_wide_bounded(output, build_file_version(), capacity); break;
    case placeholder::product_version: append_wide_bounded(output, build_product_version(), capacity); break;
    case placeholder::random: append_stored_value(output, capacity, ENV_RANDOM, which); break;
    case placeholder::time_us: append_stored_value(output, capacity, ENV_TIME_US, which); break;
    case placeholder::time: append_stored_value(output, capacity, ENV_START, which); break;
    // Cut from {PROGRAM} by the scan; never asked for.
    case placeholder::program_base:
    case placeholder::program_dir:
    case placeholder::unknown: return false;
  }
  return true;
}

}  // namespace

void format_time_us_value(long long system_time, wchar_t *text, size_t capacity) {
  long microsecond = static_cast<long>((system_time / 10) % 1000000);
  char narrow[TIME_VALUE_CHARS];
  check_formatted(snprintf(narrow, sizeof narrow, "%06ld", microsecond), sizeof narrow);
  widen_text_bounded(narrow, text, capacity);
}

bool append_shell_folder(wchar_t *output, int folder, size_t capacity) {
  wchar_t path[MAX_PATH];
  path[0] = L'\0';
  // S_FALSE (a folder that does not exist) fails as well as any error.
  if (get_folder_path_for_tests(folder, path) != S_OK) return false;
  if (wmemchr(path, L'\0', MAX_PATH) == nullptr) abort_launcher();
  append_wide_bounded(output, path, capacity);
  return true;
}

bool expand_path_spec(wchar_t *output, const wchar_t *spec, size_t capacity) {
  if (capacity == 0) abort_launcher();
  return scan_path_spec(output, spec, capacity, append_launcher_value, /*report=*/nullptr);
}
