#include "pathspec/path_spec_scan.h"

#include <wchar.h>

const wchar_t *const PLACEHOLDER_NAME_LIST[PLACEHOLDER_COUNT] = {
    L"TEMP",    L"PROGRAM", L"PROGRAM_BASE", L"PROGRAM_DIR",     L"PID",    L"HOME",    L"CACHE_DIR", L"COMPANY",
    L"PRODUCT", L"VERSION", L"FILE_VERSION", L"PRODUCT_VERSION", L"RANDOM", L"TIME_US", L"TIME",
};

namespace {

static_assert(static_cast<size_t>(placeholder::unknown) == PLACEHOLDER_COUNT, "one name per placeholder");

// Only a-z fold: no locale's rules (a dotless i, say) may make a name match.
wchar_t fold_ascii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

// True when text equals upper_case (upper-case ASCII) ignoring the case of a-z.
bool equals_ignoring_ascii_case(const wchar_t *text, const wchar_t *upper_case) {
  for (; *text != L'\0' && *upper_case != L'\0'; ++text, ++upper_case) {
    if (fold_ascii(*text) != *upper_case) return false;
  }
  return *text == *upper_case;
}

// Removes backslashes from the end of the whole output text, also ones that
// stood before the value just appended.
void trim_trailing_backslashes(wchar_t *output) {
  size_t length = wcslen(output);
  while (length > 0 && output[length - 1] == L'\\') output[--length] = L'\0';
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
// in the root of the drive. False when "." does not fit (argv[0] empty and
// no room left).
bool cut_to_directory(wchar_t *program, size_t capacity) {
  wchar_t *backslash = wcsrchr(program, L'\\');
  if (backslash != nullptr) {
    *backslash = L'\0';
  } else if (fold_ascii(program[0]) >= L'A' && fold_ascii(program[0]) <= L'Z' && program[1] == L':') {
    program[2] = L'\0';
  } else {
    if (capacity < 2) return false;
    program[0] = L'.';
    program[1] = L'\0';
  }
  return true;
}

// Appends the placeholder's value: {PROGRAM_BASE} and {PROGRAM_DIR} as
// {PROGRAM}'s value, then only that part is cut.
bool resolve_placeholder(wchar_t *output, placeholder which, size_t capacity, append_placeholder_value append) {
  if (which != placeholder::program_base && which != placeholder::program_dir) {
    if (!append(output, which, capacity)) return false;
    if (which == placeholder::temp || which == placeholder::home || which == placeholder::cache_dir) {
      trim_trailing_backslashes(output);
    }
    return true;
  }
  size_t length = wcslen(output);
  if (!append(output, placeholder::program, capacity)) return false;
  if (which == placeholder::program_base) {
    remove_exe_suffix(output + length);
    return true;
  }
  return cut_to_directory(output + length, capacity - length);
}

void note_fault(path_spec_report *report, path_spec_fault fault, size_t at, size_t length) {
  if (report == nullptr || report->fault != path_spec_fault::none) return;
  report->fault = fault;
  report->at = at;
  report->length = length;
}

}  // namespace

placeholder find_placeholder(const wchar_t *name) {
  for (size_t i = 0; i < PLACEHOLDER_COUNT; ++i) {
    if (equals_ignoring_ascii_case(name, PLACEHOLDER_NAME_LIST[i])) return static_cast<placeholder>(i);
  }
  return placeholder::unknown;
}

bool scan_path_spec(wchar_t *output, const wchar_t *spec, size_t capacity, append_placeholder_value append,
                    path_spec_report *report) {
  output[0] = L'\0';
  size_t length = 0;
  wchar_t name[PLACEHOLDER_NAME_CHARS];
  size_t name_length = 0;
  size_t name_start = 0;
  bool in_name = false;
  // A name that outgrows its buffer keeps being read, unstored, so that it
  // ends where any name ends: refused at its '}', dropped at a '{' or at
  // the end of the path spec, exactly like an unknown name.
  bool name_too_long = false;
  size_t i = 0;
  for (; spec[i] != L'\0'; ++i) {
    wchar_t c = spec[i];
    if (c == L'{') {
      if (in_name) note_fault(report, path_spec_fault::open_brace, name_start, 1);
      in_name = true;
      name_start = i;
      name_length = 0;
      name_too_long = false;
    } else if (in_name && c == L'}') {
      in_name = false;
      name[name_length] = L'\0';
      placeholder which = name_too_long ? placeholder::unknown : find_placeholder(name);
      if (which == placeholder::unknown) {
        note_fault(report, path_spec_fault::unknown_name, name_start, i + 1 - name_start);
        return false;
      }
      if (!resolve_placeholder(output, which, capacity, append)) {
        note_fault(report, path_spec_fault::value_failed, name_start, i + 1 - name_start);
        return false;
      }
      length = wcslen(output);
    } else if (in_name) {
      if (name_length + 1 < PLACEHOLDER_NAME_CHARS) {
        name[name_length++] = c;
      } else {
        name_too_long = true;
      }
    } else {
      // Literal text, a '}' without an open name included.
      if (c == L'}') note_fault(report, path_spec_fault::stray_brace, i, 1);
      if (length + 2 > capacity) {
        note_fault(report, path_spec_fault::no_room, i, 1);
        return false;
      }
      output[length++] = c;
      output[length] = L'\0';
    }
  }
  if (in_name) note_fault(report, path_spec_fault::open_brace, name_start, 1);
  return true;
}
