// host_files.h on Windows: wide file functions; a symbolic link, junction
// or mount point (a name-surrogate reparse point) is the link of the POSIX
// walk, resolved through the handle's final path.
#include "packer/host/host_files.h"

#include <windows.h>
#include <winioctl.h>

#include <stdexcept>

#include "packer/host/host_windows.h"
#include "packer/host/shown_text.h"
#include "packer/host/temporary_paths.h"

const char HOST_PATH_SEPARATOR = '\\';

namespace {

// Chunks below DWORD's range for WriteFile.
constexpr std::size_t WRITE_CHUNK_BYTES = 1u << 30;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void fail_at(const std::string &path, const std::string &what, DWORD error) {
  throw std::runtime_error(path + ": " + what + ": " + describe_host_error(static_cast<int>(error)));
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Opens what `path` names for reading its attributes: with `follow_links`
// the target of a link, else the link itself.
HANDLE open_for_attributes(const std::string &path, bool follow_links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  return CreateFileW(make_host_wide_path(path).c_str(), FILE_READ_ATTRIBUTES, SHARE_ALL, /*security=*/nullptr,
                     OPEN_EXISTING, flags, /*template=*/nullptr);
}

// The attributes and reparse tag that a folder listing shows for the entry
// (under Wine, a Unix symbolic link to a folder shows as a reparse point
// only there).
bool find_listing_entry(const std::string &path, WIN32_FIND_DATAW &data) {
  HANDLE find = FindFirstFileExW(make_host_wide_path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 /*filter=*/nullptr, /*flags=*/0);
  if (find == INVALID_HANDLE_VALUE) return false;
  FindClose(find);
  return true;
}

// A reparse point that stands for another path (symbolic link, junction,
// mount point). Wine reports no tag for its links.
bool is_link_entry(const WIN32_FIND_DATAW &data) {
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return data.dwReserved0 == 0 || IsReparseTagNameSurrogate(data.dwReserved0);
}

// The kind of an open handle's file, links followed.
bool read_handle_kind(HANDLE handle, host_entry_kind &kind) {
  DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR) {
    kind = HOST_ENTRY_CHAR_DEVICE;
    return true;
  }
  if (type == FILE_TYPE_PIPE) {
    kind = HOST_ENTRY_PIPE;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? HOST_ENTRY_FOLDER : HOST_ENTRY_FILE;
  return true;
}

std::uint16_t read_u16_le(const unsigned char *bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::uint32_t read_u32_le(const unsigned char *bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// Makes a folder below the extraction root, or accepts one that is there
// already and is a plain folder, never a link.
// Messages name `shown`.
void create_plain_folder(const std::string &path, const std::string &shown) {
  if (CreateDirectoryW(make_host_wide_path(path).c_str(), /*security=*/nullptr)) return;
  DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS) fail_at(shown, "cannot create the folder", error);
  WIN32_FIND_DATAW data;
  if (!find_listing_entry(path, data)) fail_at(shown, "cannot enter the folder", GetLastError());
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    fail_at(shown, "cannot enter the folder", ERROR_CANT_RESOLVE_FILENAME);
  }
  if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) fail_at(shown, "cannot enter the folder", ERROR_DIRECTORY);
}

[[noreturn]] void fail_not_empty(const std::string &shown) {
  throw std::runtime_error(shown + ": the folder is not empty; extract writes into a new or empty folder");
}

}  // namespace

std::string describe_host_error(int code) {
  // The C library's wording for the errors a user meets, as on POSIX hosts.
  switch (static_cast<DWORD>(code)) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return "Permission denied";
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return "File exists";
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_DIR_NOT_EMPTY:
      return "Directory not empty";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "No space left on device";
    case ERROR_WRITE_PROTECT:
      return "Read-only file system";
    case ERROR_CANT_RESOLVE_FILENAME:
      return "Too many levels of symbolic links";
    case ERROR_FILENAME_EXCED_RANGE:
      return "File name too long";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return "Cannot allocate memory";
    case ERROR_CRC:
    case ERROR_IO_DEVICE:
      return "Input/output error";
    default:
      break;
  }
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, /*source=*/nullptr,
                           static_cast<DWORD>(code), /*language=*/1033, text, sizeof text, /*arguments=*/nullptr);
  while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
  return "[Error " + std::to_string(code) + "] " + std::string(text, n);
}

bool read_host_entry_kind(const std::string &path, bool follow_links, host_entry_kind &kind, std::string &error) {
  if (!follow_links && !path.empty() && !is_separator(path.back()) && path.back() != ':') {
    WIN32_FIND_DATAW data;
    if (!find_listing_entry(path, data)) {
      error = describe_host_error(static_cast<int>(GetLastError()));
      return false;
    }
    kind = is_link_entry(data) ? HOST_ENTRY_LINK
           : (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? HOST_ENTRY_FOLDER
                                                                : HOST_ENTRY_FILE;
    return true;
  }
  HANDLE handle = open_for_attributes(path, /*follow_links=*/true);
  if (handle == INVALID_HANDLE_VALUE) {
    error = describe_host_error(static_cast<int>(GetLastError()));
    return false;
  }
  bool known = read_handle_kind(handle, kind);
  DWORD last_error = GetLastError();
  CloseHandle(handle);
  if (!known) error = describe_host_error(static_cast<int>(last_error));
  return known;
}

bool resolve_host_path(const std::string &path, std::string &resolved, std::string &error) {
  HANDLE handle = open_for_attributes(path, /*follow_links=*/true);
  if (handle == INVALID_HANDLE_VALUE) {
    error = describe_host_error(static_cast<int>(GetLastError()));
    return false;
  }
  DWORD final_error = 0;
  bool known = read_final_host_path(handle, resolved, final_error);
  CloseHandle(handle);
  if (!known) error = describe_host_error(static_cast<int>(final_error));
  return known;
}

std::string read_host_link_text(const std::string &path) {
  HANDLE handle = open_for_attributes(path, /*follow_links=*/false);
  if (handle == INVALID_HANDLE_VALUE) return {};
  unsigned char data[MAXIMUM_REPARSE_DATA_BUFFER_SIZE];
  DWORD got = 0;
  BOOL read = DeviceIoControl(handle, FSCTL_GET_REPARSE_POINT, /*in=*/nullptr, 0, data, sizeof data, &got,
                              /*overlapped=*/nullptr);
  CloseHandle(handle);
  // Symbolic links carry a flags word before the names; junctions do not.
  std::size_t names_at = 0;
  if (read && got >= 20 && read_u32_le(data) == IO_REPARSE_TAG_SYMLINK) names_at = 20;
  if (read && got >= 16 && read_u32_le(data) == IO_REPARSE_TAG_MOUNT_POINT) names_at = 16;
  if (names_at == 0) return {};
  std::size_t substitute_offset = read_u16_le(data + 8);
  std::size_t substitute_bytes = read_u16_le(data + 10);
  std::size_t print_offset = read_u16_le(data + 12);
  std::size_t print_bytes = read_u16_le(data + 14);
  std::size_t offset = print_bytes > 0 ? print_offset : substitute_offset;
  std::size_t bytes = print_bytes > 0 ? print_bytes : substitute_bytes;
  if (names_at + offset + bytes > got) return {};
  std::wstring text;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) text.push_back(static_cast<wchar_t>(read_u16_le(data + names_at + offset + i)));
  std::string utf8;
  return wide_to_utf8(text, utf8) ? utf8 : std::string();
}

bool host_path_lies_within(const std::string &path, const std::string &folder) {
  std::wstring wide_path, wide_folder;
  if (!utf8_to_wide(path, wide_path) || !utf8_to_wide(folder, wide_folder)) return false;
  if (wide_folder.empty() || wide_path.size() < wide_folder.size()) return false;
  // Windows compares file names ignoring case.
  if (CompareStringOrdinal(wide_path.c_str(), static_cast<int>(wide_folder.size()), wide_folder.c_str(),
                           static_cast<int>(wide_folder.size()), /*ignore_case=*/TRUE) != CSTR_EQUAL) {
    return false;
  }
  return wide_path.size() == wide_folder.size() || wide_folder.back() == L'\\' || wide_path[wide_folder.size()] == L'\\';
}

std::string read_host_base_name(const std::string &path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && is_separator(trimmed.back())) trimmed.pop_back();
  std::size_t last = trimmed.find_last_of("\\/:");
  return last == std::string::npos ? trimmed : trimmed.substr(last + 1);
}

bool list_host_folder(const std::string &folder, std::vector<std::string> &names, std::string &error) {
  names.clear();
  std::string pattern = folder + (!folder.empty() && (is_separator(folder.back()) || folder.back() == ':') ? "*" : "\\*");
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileExW(make_host_wide_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                 /*filter=*/nullptr, /*flags=*/0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD last_error = GetLastError();
    if (last_error == ERROR_FILE_NOT_FOUND) return true;  // a drive's root may hold nothing, not even "."
    error = describe_host_error(static_cast<int>(last_error));
    return false;
  }
  bool ok = true;
  do {
    std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    std::string utf8;
    if (!wide_to_utf8(name, utf8)) {
      error = "holds a name that is not valid UTF-16, which no record name can carry";
      ok = false;
      break;
    }
    names.push_back(utf8);
  } while (FindNextFileW(find, &data));
  DWORD last_error = GetLastError();
  FindClose(find);
  if (ok && last_error != ERROR_NO_MORE_FILES) {
    error = describe_host_error(static_cast<int>(last_error));
    ok = false;
  }
  return ok;
}

host_file_identity identify_host_file(const std::string &path) {
  HANDLE handle = open_for_attributes(path, /*follow_links=*/true);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info;
  bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  if (!known) return {};
  return {true, info.dwVolumeSerialNumber,
          (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

host_handle::~host_handle() {
  if (value_ != -1) CloseHandle(reinterpret_cast<HANDLE>(value_));
}

host_handle::host_handle(host_handle &&other) noexcept : value_(other.value_), path_(std::move(other.path_)) {
  other.value_ = -1;
}

host_handle &host_handle::operator=(host_handle &&other) noexcept {
  if (this != &other) {
    if (value_ != -1) CloseHandle(reinterpret_cast<HANDLE>(value_));
    value_ = other.value_;
    path_ = std::move(other.path_);
    other.value_ = -1;
  }
  return *this;
}

host_extraction::~host_extraction() {
  root = host_handle();
  if (slot >= 0) remove_temporary_path(slot);
}

void begin_host_extraction(const std::string &folder, host_extraction &extraction) {
  extraction.folder = folder;
  const std::string shown = show_host_text(folder);
  std::string target = folder;
  while (target.size() > 1 && is_separator(target.back()) && target[target.size() - 2] != ':') target.pop_back();
  std::string last = read_host_base_name(target);
  if (target.empty() || last.empty() || is_separator(last.back()) || last == "." || last == "..") {
    throw std::runtime_error(shown + ": name the folder itself (extract writes a folder beside it, then renames it)");
  }
  extraction.target = target;
  WIN32_FIND_DATAW data;
  if (find_listing_entry(target, data)) {
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      throw std::runtime_error(shown + ": is a symbolic link; extract follows no link, give the folder itself");
    }
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) fail_at(shown, "cannot open the folder", ERROR_DIRECTORY);
    std::vector<std::string> names;
    std::string error;
    if (!list_host_folder(target, names, error)) throw std::runtime_error(shown + ": cannot list the folder: " + error);
    if (!names.empty()) fail_not_empty(shown);
    extraction.replaces_folder = true;
  } else if (GetLastError() != ERROR_FILE_NOT_FOUND && GetLastError() != ERROR_PATH_NOT_FOUND) {
    fail_at(shown, "cannot open the folder", GetLastError());
  }
  {
    clean_up_hold hold;
    for (int attempt = 0; extraction.slot < 0; ++attempt) {
      std::string staging = target + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
      extraction.slot = add_temporary_path(staging, TEMPORARY_FOLDER);
      if (CreateDirectoryW(make_host_wide_path(staging).c_str(), /*security=*/nullptr)) {
        extraction.staging = staging;
        break;
      }
      DWORD error = GetLastError();
      forget_temporary_path(extraction.slot);
      extraction.slot = -1;
      if (error != ERROR_ALREADY_EXISTS || attempt == 100) fail_at(shown, "cannot create the folder", error);
    }
  }
  // Held open, with delete sharing, so that the staging folder can be
  // renamed and removed.
  HANDLE handle = CreateFileW(make_host_wide_path(extraction.staging).c_str(), FILE_LIST_DIRECTORY, SHARE_ALL,
                              /*security=*/nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, /*template=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_at(shown, "cannot open the folder", GetLastError());
  extraction.root = host_handle(reinterpret_cast<std::intptr_t>(handle), extraction.staging);
}

host_handle create_host_file_below(const host_extraction &extraction, const std::vector<std::string> &components,
                                   const std::vector<std::string> &shown_components) {
  std::string path = extraction.staging;
  std::string shown = show_host_text(extraction.folder);
  bool shown_ends_in_separator = !shown.empty() && (is_separator(shown.back()) || shown.back() == ':');
  for (std::size_t i = 0; i < components.size(); ++i) {
    path += "\\" + components[i];
    if (!(i == 0 && shown_ends_in_separator)) shown += "\\";
    shown += shown_components[i];
    if (i + 1 < components.size()) create_plain_folder(path, shown);
  }
  // CREATE_NEW fails for any entry of that name, a link included. Delete
  // sharing and the kept handle let an interruption remove the file while
  // it is written, and its folder after it.
  clean_up_hold hold;
  HANDLE handle = CreateFileW(make_host_wide_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, /*security=*/nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, /*template=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_at(shown, "cannot create the file", GetLastError());
  keep_temporary_handle(extraction.slot, reinterpret_cast<std::intptr_t>(handle));
  return host_handle(reinterpret_cast<std::intptr_t>(handle), shown);
}

void finish_host_extraction(host_extraction &extraction) {
  extraction.root = host_handle();
  const std::string shown = show_host_text(extraction.folder);
  std::wstring staging = make_host_wide_path(extraction.staging);
  std::wstring target = make_host_wide_path(extraction.target);
  clean_up_hold hold;
  keep_temporary_handle(extraction.slot, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE));
  // A folder cannot be moved over another: the empty folder goes first,
  // and comes back if the move fails. One that is no longer empty stays.
  if (extraction.replaces_folder && !RemoveDirectoryW(target.c_str())) {
    DWORD error = GetLastError();
    if (error == ERROR_DIR_NOT_EMPTY) fail_not_empty(shown);
    fail_at(shown, "cannot rename the finished folder into place", error);
  }
  if (!MoveFileExW(staging.c_str(), target.c_str(), /*flags=*/0)) {
    DWORD error = GetLastError();
    if (extraction.replaces_folder) CreateDirectoryW(target.c_str(), /*security=*/nullptr);
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) fail_not_empty(shown);
    fail_at(shown, "cannot rename the finished folder into place", error);
  }
  forget_temporary_path(extraction.slot);
  extraction.slot = -1;
}

void write_host_file(const host_handle &file, const char *data, std::size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(file.value());
  while (size > 0) {
    DWORD chunk = static_cast<DWORD>(size < WRITE_CHUNK_BYTES ? size : WRITE_CHUNK_BYTES);
    DWORD wrote = 0;
    if (!WriteFile(handle, data, chunk, &wrote, /*overlapped=*/nullptr)) fail_at(file.path(), "cannot write", GetLastError());
    data += wrote;
    size -= wrote;
  }
}

void close_host_file(host_handle &file) {
  // Closed here rather than by the destructor, to see a late write error.
  HANDLE handle = reinterpret_cast<HANDLE>(file.release());
  if (handle != INVALID_HANDLE_VALUE && !CloseHandle(handle)) fail_at(file.path(), "cannot write", GetLastError());
}

namespace {

host_file_stamp stamp_of(std::uint64_t size_high, std::uint64_t size_low, const FILETIME &written) {
  host_file_stamp stamp;
  stamp.valid = true;
  stamp.size = size_high << 32 | size_low;
  stamp.write_time = static_cast<std::int64_t>(static_cast<std::uint64_t>(written.dwHighDateTime) << 32 |
                                               written.dwLowDateTime);
  return stamp;
}

}  // namespace

host_file_stamp read_host_file_stamp(const std::string &path) {
  HANDLE handle = open_for_attributes(path, /*follow_links=*/true);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL read = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  if (!read) return {};
  return stamp_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}

host_handle open_host_file_to_read(const std::string &path) {
  HANDLE handle = CreateFileW(make_host_wide_path(path).c_str(), GENERIC_READ, SHARE_ALL, /*security=*/nullptr,
                              OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, /*template=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("cannot open: " + describe_host_error(static_cast<int>(GetLastError())));
  }
  return host_handle(reinterpret_cast<std::intptr_t>(handle), path);
}

std::size_t read_host_file(const host_handle &file, char *data, std::size_t size) {
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(size < WRITE_CHUNK_BYTES ? size : WRITE_CHUNK_BYTES);
  if (!ReadFile(reinterpret_cast<HANDLE>(file.value()), data, want, &got, /*overlapped=*/nullptr)) {
    throw std::runtime_error("cannot read: " + describe_host_error(static_cast<int>(GetLastError())));
  }
  return got;
}

host_file_stamp read_open_host_file_stamp(const host_handle &file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(file.value()), &info)) return {};
  return stamp_of(info.nFileSizeHigh, info.nFileSizeLow, info.ftLastWriteTime);
}
