// The scan of a path spec, shared by the launcher, which expands its path specs
// at run time, and the tavrin program, which expands every path spec it writes
// once at pack time against a sample environment: one reading of braces,
// names, trimming and argv[0]'s cuts for both. Plain C++, built in both
// builds; the values come from the caller. wchar_t holds one UTF-16 unit
// (the tool widens its UTF-16 text unit by unit), so lengths and
// capacities count UTF-16 units on either host.
#pragma once

#include <stddef.h>

// A placeholder name has at most PLACEHOLDER_NAME_CHARS - 1 characters.
constexpr size_t PLACEHOLDER_NAME_CHARS = 1024;

// The capacity into which the launcher expands its path specs (its
// MAX_PATH_CHARS), terminator included; the tool checks against it.
constexpr size_t EXPANDED_PATH_CHARS = 4096;

// The placeholders, in the order names are matched (ignoring the case of
// a-z only).
enum class placeholder {
  temp, program, program_base, program_dir, pid, home, cache_dir, company, product,
  version, file_version, product_version, random, time_us, time, unknown,
};

// The known names, upper case, in the order above; for messages and help
// that list them.
extern const wchar_t *const PLACEHOLDER_NAME_LIST[];
constexpr size_t PLACEHOLDER_COUNT = 15;

placeholder find_placeholder(const wchar_t *name);

// Appends the value of `which` at the end of the text in output (capacity
// counted from the start of output). Never asked for program_base or
// program_dir: the scan cuts those from program's value. False when the
// value cannot be had or does not fit; the expansion then fails.
using append_placeholder_value = bool (*)(wchar_t *output, placeholder which, size_t capacity);

// What a scan met that a careful caller refuses. The launcher's expansion
// ignores it: an unfinished or reopened name is dropped there, and a '}'
// without an open name is literal text.
enum class path_spec_fault {
  none,
  unknown_name,   // unknown, empty or over-long name (the scan fails)
  value_failed,   // the value could not be had or did not fit (fails)
  no_room,        // literal text did not fit (fails)
  open_brace,     // a '{' whose name never ends with '}' (dropped)
  stray_brace,    // a '}' without an open name (kept as text)
};

// The first fault met, and where: the offset and length in the path spec of the
// placeholder (braces included) or of the brace.
struct path_spec_report {
  path_spec_fault fault = path_spec_fault::none;
  size_t at = 0;
  size_t length = 0;
};

// Expands the path spec `spec` into output (capacity wide characters,
// terminator included, at least 1), taking every value from `append`. True: the
// whole path spec was expanded. False: an unknown, empty or over-long name, a
// value that `append` could not give, or literal text that does not fit; output
// then holds the text expanded so far. `report`, when given, names the first
// fault, also one that does not fail the scan.
//
// A '{' always opens a new name, dropping an open one; a name still open at the
// end of the path spec is dropped; a '}' with no name open is literal text.
// {TEMP}, {HOME} and {CACHE_DIR} remove the backslashes at the end of the
// output after their value. {PROGRAM_BASE} is {PROGRAM} without a final ".exe"
// (any case); {PROGRAM_DIR} is {PROGRAM} cut at its last backslash, or, without
// one, "C:" for a drive-relative "C:app.exe" and "." otherwise.
bool scan_path_spec(wchar_t *output, const wchar_t *spec, size_t capacity, append_placeholder_value append,
                    path_spec_report *report);
