#include "attached/file_extraction.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "attached/attached_reader.h"
#include "attached/file_closer.h"
#include "base/owner_only_folder.h"
#include "base/wide_copy.h"
#include "common/record_name_rule.h"
#include "launcher/fatal_error.h"
#include "launcher/run_interruption.h"
#include "pathspec/path_spec.h"

BOOL(WINAPI *write_file_for_tests)(HANDLE file, LPCVOID buffer, DWORD bytes_to_write,
                                   LPDWORD bytes_written, LPOVERLAPPED overlapped) = WriteFile;
BOOL(WINAPI *create_directory_for_tests)(LPCWSTR path, LPSECURITY_ATTRIBUTES security) = CreateDirectoryW;
void *(*allocate_directory_entry_for_tests)(size_t bytes) = malloc;

bool flush_unpacked_files = false;
uint64_t unpacked_file_time = 0;

namespace {

constexpr wchar_t HOME_SPEC[] = L"{HOME}";

wchar_t record_name[RECORD_NAME_UNITS];
wchar_t record_path[MAX_PATH_CHARS];
unsigned char copy_buffer[COPY_BUFFER_BYTES];

// Heap copies of directories known to exist, in insertion order; never
// freed. The first entry is the expansion of {HOME}.
wchar_t *created_directories[CREATED_DIRECTORY_LIMIT];
int32_t created_directory_count = 0;

// Reads the next record's name into record_name. False for the end record
// (an empty name). A name with no room left for its terminator is a broken
// block: it ends the process before anything is stored past the buffer.
bool read_record_name() {
  for (size_t i = 0;; ++i) {
    unsigned char bytes[2];
    read_attached_data(bytes, sizeof bytes);
    wchar_t unit = static_cast<wchar_t>(bytes[0] | bytes[1] << 8);
    if (unit == L'\0') {
      record_name[i] = L'\0';
      return i > 0;
    }
    if (i + 1 >= RECORD_NAME_UNITS) fail_with_message(MESSAGE_DECODE_FAILED);
    record_name[i] = unit;
  }
}

// Ends the run when record_name breaks the record name rule: a name that
// could reach outside the target directory (a ".." component, an absolute,
// drive or UNC path), or that Windows would take for another file or for a
// device. Called before anything is made for the record, in either role.
void refuse_unsafe_record_name() {
  if (find_record_name_fault(record_name, wcslen(record_name)).fault != RECORD_NAME_PASSES) {
    fail_with_system_error(MESSAGE_UNPACK_FAILED, ERROR_INVALID_NAME);
  }
}

uint64_t read_record_size() {
  unsigned char bytes[8];
  read_attached_data(bytes, sizeof bytes);
  uint64_t size = 0;
  for (int i = 7; i >= 0; --i) size = size << 8 | bytes[i];
  return size;
}

// Writes the first `bytes` bytes of the copy buffer. A call that reports
// success with fewer bytes written is followed by one for the rest, so a
// short write never loses data silently; one that reports success but
// writes nothing would never finish, and counts as the write failure.
void write_copy_buffer(HANDLE file, DWORD bytes) {
  DWORD offset = 0;
  while (offset < bytes) {
    DWORD written = 0;
    if (!write_file_for_tests(file, copy_buffer + offset, bytes - offset, &written,
                              /*overlapped=*/nullptr)) {
      fail_with_system_error(MESSAGE_UNPACK_FAILED, GetLastError());
    }
    if (written == 0) fail_with_system_error(MESSAGE_UNPACK_FAILED, ERROR_WRITE_FAULT);
    offset += written;
  }
}

// False when a console event's clean-up has begun: the rest is not
// written, and the caller must close the file before it waits for the
// clean-up, which cannot delete a file held open.
bool copy_contents_to_file(HANDLE file, uint64_t size) {
  while (size > 0) {
    if (run_interrupted.load()) return false;
    DWORD chunk = size < COPY_BUFFER_BYTES ? static_cast<DWORD>(size) : static_cast<DWORD>(COPY_BUFFER_BYTES);
    read_attached_data(copy_buffer, chunk);
    write_copy_buffer(file, chunk);
    size -= chunk;
  }
  return true;
}

// Reads the record's size and contents and writes them to record_path. The
// file is created, written and stamped here, in record order; its close
// (and flush) may happen on a closing thread (file_closer.h).
void write_record_file() {
  uint64_t size = read_record_size();
  // A directory still missing shows up as the failure to open the file.
  create_containing_directories(record_path);
  HANDLE file = CreateFileW(record_path, GENERIC_WRITE, FILE_SHARE_WRITE, /*security_attributes=*/nullptr,
                            CREATE_ALWAYS, /*flags_and_attributes=*/0, /*template_file=*/nullptr);
  if (file == INVALID_HANDLE_VALUE) fail_open_for_writing(record_path);
  file_being_unpacked = file;
  bool whole = copy_contents_to_file(file, size);
  file_being_unpacked = nullptr;
  if (whole && unpacked_file_time != 0) {
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(unpacked_file_time & 0xFFFFFFFFu);
    written.dwHighDateTime = static_cast<DWORD>(unpacked_file_time >> 32);
    SetFileTime(file, /*creation=*/nullptr, /*last_access=*/nullptr, &written);
  }
  if (whole) {
    close_unpacked_file(file, flush_unpacked_files);
    return;
  }
  CloseHandle(file);
  stop_if_interrupted();
}

// Appends a heap copy of path to the created-directory list. A full list,
// or a copy that cannot be had, leaves the directory unremembered: it then
// costs one more CreateDirectoryW call the next time, nothing else.
void remember_directory(const wchar_t *path) {
  if (created_directory_count >= CREATED_DIRECTORY_LIMIT) return;
  size_t bytes = (wcslen(path) + 1) * sizeof(wchar_t);
  auto *copy = static_cast<wchar_t *>(allocate_directory_entry_for_tests(bytes));
  if (copy == nullptr) return;
  memcpy(copy, path, bytes);
  created_directories[created_directory_count++] = copy;
}

// The user's profile folder exists: remembering it stops the upward climb
// of create_containing_directories there at the latest.
void seed_created_directories() {
  wchar_t home[MAX_PATH_CHARS];
  if (!expand_path_spec(home, HOME_SPEC, MAX_PATH_CHARS)) fail_expand_spec(HOME_SPEC);
  remember_directory(home);
}

bool is_remembered_directory(const wchar_t *path) {
  for (int32_t i = 0; i < created_directory_count; ++i) {
    if (wcscmp(created_directories[i], path) == 0) return true;
  }
  return false;
}

// The index of the last backslash in text[0, end), the first unit never
// counted as one; 0 when there is none.
size_t find_last_separator(const wchar_t *text, size_t end) {
  while (end > 1) {
    --end;
    if (text[end] == L'\\') return end;
  }
  return 0;
}

}  // namespace

void walk_file_records(launcher_role role) {
  target_directory_begun = true;
  for (;;) {
    stop_if_interrupted();
    if (!read_record_name()) break;
    refuse_unsafe_record_name();
    copy_wide_bounded(record_path, target_directory, MAX_PATH_CHARS);
    append_wide_bounded(record_path, L"\\", MAX_PATH_CHARS);
    append_wide_bounded(record_path, record_name, MAX_PATH_CHARS);
    if (main_module_path[0] == L'\0') copy_wide_bounded(main_module_path, record_path, MAX_PATH_CHARS);
    if (role == launcher_role::child) return;
    write_record_file();
  }
  if (role == launcher_role::parent) {
    close_attached_data();
    finish_closing();
  }
}

void create_target_directory() {
  create_containing_directories(target_directory);
  if (!create_owner_only_directory(target_directory)) {
    fail_create_target_directory(target_directory, GetLastError());
  }
  remember_directory(target_directory);
  target_directory_created = true;
  target_directory_begun = true;
}

// Climbs one cut at a time, as far as directories are missing, then puts
// the separators back one by one and makes each level on the way down. One
// buffer serves every level, so a deep path costs no deep stack.
bool create_containing_directories(const wchar_t *file_path) {
  wchar_t directory[MAX_PATH_CHARS];
  copy_wide_bounded(directory, file_path, MAX_PATH_CHARS);
  const size_t full_length = find_last_separator(directory, wcslen(directory));
  if (full_length == 0) return true;
  directory[full_length] = L'\0';

  size_t length = full_length;
  bool made = ensure_directory(directory);
  while (!made) {
    size_t above = find_last_separator(directory, length);
    if (above == 0) {
      // Nothing above to make: try this level once more on the way down.
      made = ensure_directory(directory);
      break;
    }
    directory[above] = L'\0';
    length = above;
    made = ensure_directory(directory);
  }
  while (length < full_length) {
    directory[length] = L'\\';
    length += wcslen(directory + length);
    made = ensure_directory(directory);
  }
  return made;
}

bool ensure_directory(const wchar_t *directory_path) {
  if (created_directory_count == 0) seed_created_directories();
  if (is_remembered_directory(directory_path)) return true;
  bool drive_root = directory_path[0] != L'\0' && directory_path[1] == L':' && directory_path[2] == L'\0';
  if (drive_root) return true;
  if (!create_directory_for_tests(directory_path, /*security_attributes=*/nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  remember_directory(directory_path);
  return true;
}

void forget_created_directories_for_tests() { created_directory_count = 0; }
