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
#include "pathspec/build_strings.h"
#include "pathspec/random_token.h"

DWORD(WINAPI *get_temp_path_for_tests)(DWORD capacity, wchar_t *path) = GetTempPathW;
HRESULT (*get_folder_path_for_tests)(int folder, wchar_t *path) = shell_get_folder_path;

namespace {

enum class placeholder {
  temp, program, program_base, program_dir, pid, home, cache_dir, company, product,
  version, file_version, product_version, random, time_us, time, unknown,
};

struct placeholder_name {
  const wchar_t *name;
  placeholder which;
};

constexpr placeholder_name PLACEHOLDER_NAMES[] = {
    {L"TEMP", placeholder::temp},
    {L"PROGRAM", placeholder::program},
    {L"PROGRAM_BASE", placeholder::program_base},
    {L"PROGRAM_DIR", placeholder::program_dir},
    {L"PID", placeholder::pid},
    {L"HOME", placeholder::home},
    {L"CACHE_DIR", placeholder::cache_dir},
    {L"COMPANY", placeholder::company},
    {L"PRODUCT", placeholder::product},
    {L"VERSION", placeholder::version},
    {L"FILE_VERSION", placeholder::file_version},
    {L"PRODUCT_VERSION", placeholder::product_version},
    {L"RANDOM", placeholder::random},
    {L"TIME_US", placeholder::time_us},
    {L"TIME", placeholder::time},
};

constexpr size_t PROCESS_ID_TEXT_CHARS = 128;
static_assert(TIME_VALUE_CHARS >= RANDOM_TOKEN_CHARS, "a fresh value buffer holds a token");

// Only a-z fold: no locale's rules (a dotless i, say) may make a name match.
wchar_t fold_ascii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// True when text equals upper_case (upper-case ASCII) ignoring the case of a-z.
bool equals_ignoring_ascii_case(const wchar_t *text, const wchar_t *upper_case) {
  for (; *text != L'\0' && *upper_case != L'\0'; ++text, ++upper_case) {
    if (fold_ascii(*text) != *upper_case) return false;
  }
  return *text == *upper_case;
}

placeholder find_placeholder(const wchar_t *name) {
  for (const placeholder_name &known : PLACEHOLDER_NAMES) {
    if (equals_ignoring_ascii_case(name, known.name)) return known.which;
  }
  return placeholder::unknown;
}

size_t text_length(const wchar_t *output, size_t capacity) {
  size_t length = wcsnlen(output, capacity);
  if (length >= capacity) abort_launcher();
  return length;
}

// Removes backslashes from the end of the whole output text, also ones that
// stood before the value just appended.
void trim_trailing_backslashes(wchar_t *output) {
  size_t length = wcslen(output);
  while (length > 0 && output[length - 1] == L'\\') output[--length] = L'\0';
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

void remove_exe_suffix(wchar_t *program) {
  size_t length = wcslen(program);
  if (length >= 4 && equals_ignoring_ascii_case(program + length - 4, L".EXE")) program[length - 4] = L'\0';
}

// Cuts at the last backslash. Without one, argv[0] is a name relative to
// the current directory, as a cut "sub\app.exe" gives the relative "sub":
// a drive-relative "C:app.exe" gives "C:", anything else "." (the current
// directory). Never the file name itself, which names no directory, and
// never the empty string, which would turn a following "\name" into a path
// in the root of the drive.
void cut_to_directory(wchar_t *program, size_t capacity) {
  wchar_t *backslash = wcsrchr(program, L'\\');
  if (backslash != nullptr) {
    *backslash = L'\0';
  } else if (fold_ascii(program[0]) >= L'A' && fold_ascii(program[0]) <= L'Z' && program[1] == L':') {
    program[2] = L'\0';
  } else {
    copy_wide_bounded(program, L".", capacity);
  }
}

// {PROGRAM_BASE} and {PROGRAM_DIR}: "{PROGRAM}" expanded at the end of the
// text, then only that part is cut.
bool append_program_part(wchar_t *output, size_t capacity, placeholder which) {
  size_t length = text_length(output, capacity);
  wchar_t *program = output + length;
  if (!expand_path_spec(program, L"{PROGRAM}", capacity - length)) return false;
  if (which == placeholder::program_base) {
    remove_exe_suffix(program);
  } else {
    cut_to_directory(program, capacity - length);
  }
  return true;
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

// Appends the named placeholder's value to output. False for an unknown
// name and for a value that cannot be had; aborts where a value does not fit.
bool resolve_placeholder(wchar_t *output, const wchar_t *name, size_t capacity) {
  placeholder which = find_placeholder(name);
  bool appended = true;
  switch (which) {
    case placeholder::temp: appended = append_temp_path(output, capacity); break;
    case placeholder::program: append_wide_bounded(output, program_argument(), capacity); break;
    case placeholder::program_base:
    case placeholder::program_dir: appended = append_program_part(output, capacity, which); break;
    case placeholder::pid: append_process_id(output, capacity); break;
    case placeholder::home: appended = append_shell_folder(output, CSIDL_PROFILE, capacity); break;
    case placeholder::cache_dir: appended = append_shell_folder(output, CSIDL_LOCAL_APPDATA, capacity); break;
    case placeholder::company: append_wide_bounded(output, build_company_name(), capacity); break;
    case placeholder::product: append_wide_bounded(output, build_product_name(), capacity); break;
    case placeholder::version: append_wide_bounded(output, build_version(), capacity); break;
    case placeholder::file_version: append_wide_bounded(output, build_file_version(), capacity); break;
    case placeholder::product_version: append_wide_bounded(output, build_product_version(), capacity); break;
    case placeholder::random: append_stored_value(output, capacity, ENV_RANDOM, which); break;
    case placeholder::time_us: append_stored_value(output, capacity, ENV_TIME_US, which); break;
    case placeholder::time: append_stored_value(output, capacity, ENV_START, which); break;
    case placeholder::unknown: return false;
  }
  if (!appended) return false;
  if (which == placeholder::temp || which == placeholder::home || which == placeholder::cache_dir) {
    trim_trailing_backslashes(output);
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
  output[0] = L'\0';
  size_t length = 0;
  wchar_t name[PLACEHOLDER_NAME_CHARS];
  size_t name_length = 0;
  bool in_name = false;
  // A name that outgrows its buffer keeps being read, unstored, so that it
  // ends where any name ends: refused at its '}', dropped at a '{' or at
  // the end of the path spec, exactly like an unknown name.
  bool name_too_long = false;
  for (const wchar_t *c = spec; *c != L'\0'; ++c) {
    if (*c == L'{') {
      in_name = true;
      name_length = 0;
      name_too_long = false;
    } else if (in_name && *c == L'}') {
      in_name = false;
      name[name_length] = L'\0';
      if (name_too_long || !resolve_placeholder(output, name, capacity)) return false;
      length = wcslen(output);
    } else if (in_name) {
      if (name_length + 1 < PLACEHOLDER_NAME_CHARS) {
        name[name_length++] = *c;
      } else {
        name_too_long = true;
      }
    } else {
      // Literal text, a '}' without an open name included.
      if (length + 2 > capacity) return false;
      output[length++] = *c;
      output[length] = L'\0';
    }
  }
  return true;
}
