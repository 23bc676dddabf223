#include "exec/program_record.h"

#include <wchar.h>
#include <windows.h>

#include "base/wide_copy.h"
#include "exec/exec_errors.h"
#include "launcher/fatal_error.h"

namespace {

// Every item fits the command line, and a UTF-8 unit takes at most three
// bytes per wide character.
constexpr DWORD MAX_RECORD_BYTES = 3 * PROGRAM_RECORD_CHARS;

wchar_t record_items[PROGRAM_RECORD_CHARS];
char record_bytes[MAX_RECORD_BYTES + 1];

bool is_separator(wchar_t unit) { return unit == L'\\' || unit == L'/'; }

// A relative path whose every folder is a real name: nothing that could
// reach outside the folder it is joined to. A name ending in a dot or a
// blank is refused too: Windows drops those when it resolves a path, so
// "..." or ".. " could come to mean "..". The packer never writes one.
bool stays_inside_tree(const wchar_t *path) {
  if (path[0] == L'\0' || wcschr(path, L':') != nullptr) return false;
  const wchar_t *component = path;
  for (;;) {
    const wchar_t *end = component;
    while (*end != L'\0' && !is_separator(*end)) ++end;
    size_t length = static_cast<size_t>(end - component);
    if (length == 0 || end[-1] == L'.' || end[-1] == L' ') return false;
    if (*end == L'\0') return true;
    component = end + 1;
  }
}

}  // namespace

bool parse_program_record(const char *bytes, size_t size, wchar_t *items, program_record *record) {
  if (size == 0 || size > MAX_RECORD_BYTES || bytes[size - 1] != '\n') return false;
  int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(size), items,
                                   static_cast<int>(PROGRAM_RECORD_CHARS));
  if (length <= 0) return false;
  // Line feeds become the items' terminators; a carriage return before one
  // goes with it, and the text moves down over it.
  int count = 0;
  int kept = 0;
  for (int i = 0; i < length; ++i) {
    if (items[i] == L'\0') return false;
    if (items[i] != L'\n') {
      items[kept++] = items[i];
      continue;
    }
    if (kept > 0 && items[kept - 1] == L'\r') --kept;
    items[kept++] = L'\0';
    ++count;
  }
  for (wchar_t *unit = items; *unit != L'\0'; ++unit) {
    if (*unit == L'/') *unit = L'\\';
  }
  if (!stays_inside_tree(items)) return false;
  record->program = items;
  record->arguments = items + wcslen(items) + 1;
  record->argument_count = count - 1;
  return true;
}

program_record read_program_record(const wchar_t *module_path, wchar_t *program_path) {
  wchar_t record_path[MAX_PATH_CHARS];
  copy_wide_bounded(record_path, module_path, MAX_PATH_CHARS);
  wchar_t *folder_end = wcsrchr(record_path, L'\\');
  if (folder_end == nullptr) abort_launcher();
  folder_end[1] = L'\0';
  append_wide_bounded(record_path, PROGRAM_RECORD_NAME, MAX_PATH_CHARS);

  HANDLE file = CreateFileW(record_path, GENERIC_READ, FILE_SHARE_READ, /*security=*/nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, /*template=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_naming_path_with_system_error(MESSAGE_RECORD_UNREADABLE, record_path, GetLastError());
  DWORD size = 0;
  // One byte more than allowed, so that a record that is too long shows.
  if (!ReadFile(file, record_bytes, sizeof record_bytes, &size, /*overlapped=*/nullptr)) {
    fail_naming_path_with_system_error(MESSAGE_RECORD_UNREADABLE, record_path, GetLastError());
  }
  CloseHandle(file);

  program_record record{};
  if (!parse_program_record(record_bytes, size, record_items, &record)) {
    fail_naming_path(MESSAGE_RECORD_MALFORMED, record_path);
  }
  folder_end = wcsrchr(record_path, L'\\');
  folder_end[1] = L'\0';
  copy_wide_bounded(program_path, record_path, MAX_PATH_CHARS);
  append_wide_bounded(program_path, record.program, MAX_PATH_CHARS);
  return record;
}
