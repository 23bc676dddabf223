#include "launcher/own_path.h"

#include <stdlib.h>
#include <wchar.h>

#include "base/wide_copy.h"
#include "launcher/fatal_error.h"

DWORD (*own_path_module_file_name_for_tests)(wchar_t *buffer, DWORD size) = nullptr;
DWORD (*own_path_short_path_name_for_tests)(const wchar_t *path, wchar_t *buffer, DWORD size) = nullptr;
void *(*own_path_allocate_for_tests)(size_t bytes) = nullptr;
DWORD (*own_path_final_path_name_for_tests)(HANDLE file, wchar_t *buffer, DWORD size) = nullptr;

namespace {

wchar_t unresolved_own_path[OWN_PATH_CHARS];
wchar_t resolved_own_path[OWN_PATH_CHARS];

constexpr wchar_t LONG_PATH_PREFIX[] = L"\\\\?\\";
constexpr size_t LONG_PATH_PREFIX_CHARS = 4;
constexpr wchar_t UNC_PATH_PREFIX[] = L"\\\\?\\UNC\\";
constexpr size_t UNC_PATH_PREFIX_CHARS = 8;

// Fills buffer with this executable's module path, or leaves it empty when
// the call fails or the path does not fit: a path cut short names another
// file or none, and must not pass for the launcher's own.
void read_module_file_name(wchar_t *buffer, size_t capacity) {
  DWORD size = static_cast<DWORD>(capacity);
  DWORD length = own_path_module_file_name_for_tests != nullptr
                     ? own_path_module_file_name_for_tests(buffer, size)
                     : GetModuleFileNameW(/*module=*/nullptr, buffer, size);
  if (length == 0 || length >= size) buffer[0] = L'\0';
}

// GetFinalPathNameByHandleW(file, path, capacity, normalised name with a
// drive letter), or 0 when the call fails. Looked up by name at every call
// instead of imported: where kernel32 lacks it, the launcher still starts
// and the path only skips this step.
DWORD get_final_path_name(HANDLE file, wchar_t *path, size_t capacity) {
  if (own_path_final_path_name_for_tests != nullptr) {
    return own_path_final_path_name_for_tests(file, path, static_cast<DWORD>(capacity));
  }
  using function = DWORD(WINAPI *)(HANDLE, LPWSTR, DWORD, DWORD);
  HMODULE kernel32 = GetModuleHandleA("Kernel32.dll");
  if (kernel32 == nullptr) return 0;
  auto get_final_path = reinterpret_cast<function>(
      reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "GetFinalPathNameByHandleW")));
  if (get_final_path == nullptr) return 0;
  return get_final_path(file, path, static_cast<DWORD>(capacity), /*flags=*/0);
}

DWORD get_short_path_name(const wchar_t *path, wchar_t *buffer, DWORD size) {
  if (own_path_short_path_name_for_tests != nullptr) {
    return own_path_short_path_name_for_tests(path, buffer, size);
  }
  return GetShortPathNameW(path, buffer, size);
}

void *allocate(size_t bytes) {
  return own_path_allocate_for_tests != nullptr ? own_path_allocate_for_tests(bytes) : malloc(bytes);
}

// A heap copy of text that free() releases, or nullptr.
wchar_t *duplicate_wide(const wchar_t *text) {
  size_t capacity = wcslen(text) + 1;
  auto *copy = static_cast<wchar_t *>(allocate(capacity * sizeof(wchar_t)));
  if (copy != nullptr) copy_wide_bounded(copy, text, capacity);
  return copy;
}

// Replaces path by its short form. Leaves it unchanged when the system has
// none (missing directory, empty text) or its second answer is 0.
void replace_by_short_form(wchar_t *path, size_t capacity) {
  DWORD size = get_short_path_name(path, /*buffer=*/nullptr, /*size=*/0);
  if (size == 0) return;
  auto *short_form = static_cast<wchar_t *>(allocate((static_cast<size_t>(size) + 1) * sizeof(wchar_t)));
  if (short_form == nullptr) abort_launcher();
  DWORD length = get_short_path_name(path, short_form, size);
  // An answer of size or more means the short form grew between the calls.
  if (length >= size) abort_launcher();
  if (length != 0) copy_wide_bounded(path, short_form, capacity);
  free(short_form);
}

}  // namespace

const wchar_t *get_own_executable_path(bool resolve) {
  wchar_t *buffer = resolve ? resolved_own_path : unresolved_own_path;
  if (buffer[0] != L'\0') return buffer;
  read_module_file_name(buffer, OWN_PATH_CHARS);
  if (resolve && buffer[0] != L'\0') {
    resolve_final_path(buffer, OWN_PATH_CHARS);
    shorten_directory_part(buffer, OWN_PATH_CHARS);
  }
  return buffer;
}

void resolve_final_path(wchar_t *path, size_t capacity) {
  if (resolve_final_path_checked(path, capacity) == final_path_result::too_long) abort_launcher();
}

final_path_result resolve_final_path_checked(wchar_t *path, size_t capacity) {
  // Access 0: the handle only serves to ask for the name. Without the
  // backup-semantics flag a directory does not open, so only files resolve.
  HANDLE file = CreateFileW(path, /*desired_access=*/0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /*template_file=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) return final_path_result::not_had;
  // Into a buffer of its own, so that a failed or cut answer leaves the
  // path as it was.
  wchar_t final_path[OWN_PATH_CHARS];
  size_t final_capacity = capacity < OWN_PATH_CHARS ? capacity : OWN_PATH_CHARS;
  DWORD length = get_final_path_name(file, final_path, final_capacity);
  CloseHandle(file);
  // A final path that did not fit comes back as the size it needs.
  if (length >= final_capacity) return final_path_result::too_long;
  if (length != 0) copy_wide_bounded(path, final_path, capacity);
  strip_final_path_prefix(path, capacity);
  return length != 0 ? final_path_result::resolved : final_path_result::not_had;
}

void strip_final_path_prefix(wchar_t *path, size_t capacity) {
  // path[4] is tested first so that a text of exactly four characters is
  // never read past its terminator.
  if (wcsncmp(path, LONG_PATH_PREFIX, LONG_PATH_PREFIX_CHARS) == 0 && path[4] != L'\0' && path[5] == L':') {
    copy_wide_bounded(path, path + LONG_PATH_PREFIX_CHARS, capacity);
  }
  if (wcsncmp(path, UNC_PATH_PREFIX, UNC_PATH_PREFIX_CHARS) == 0) {
    // "\\?\UNC\server" -> "C\server" -> "\\server": the last prefix
    // character before the server becomes the second backslash.
    copy_wide_bounded(path, path + UNC_PATH_PREFIX_CHARS - 2, capacity);
    path[0] = L'\\';
  }
}

void shorten_directory_part(wchar_t *path, size_t capacity) {
  wchar_t *last_backslash = wcsrchr(path, L'\\');
  if (last_backslash == nullptr) {
    replace_by_short_form(path, capacity);
    return;
  }
  wchar_t *last_component = duplicate_wide(last_backslash + 1);
  if (last_component == nullptr) return;  // the path stays as it was
  *last_backslash = L'\0';
  replace_by_short_form(path, capacity);
  append_wide_bounded(path, L"\\", capacity);
  append_wide_bounded(path, last_component, capacity);
  free(last_component);
}
