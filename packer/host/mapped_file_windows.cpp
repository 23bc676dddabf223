// mapped_file.h on Windows: a read-only file mapping of the whole file.
// The file is opened without write sharing, so nothing changes it while it
// is mapped.
#include "packer/host/mapped_file.h"

#include <windows.h>

#include <new>
#include <stdexcept>

#include "packer/host/host_files.h"
#include "packer/host/host_windows.h"

namespace {

[[noreturn]] void fail_with_error(const std::string &what, DWORD error) {
  throw std::runtime_error(what + ": " + describe_host_error(static_cast<int>(error)));
}

}  // namespace

mapped_file map_whole_file(const std::string &path, map_reading) {
  HANDLE handle = CreateFileW(make_host_wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, /*security=*/nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /*template=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_with_error("cannot open", GetLastError());
  BY_HANDLE_FILE_INFORMATION information{};
  LARGE_INTEGER size{};
  if (!GetFileInformationByHandle(handle, &information) ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    throw std::runtime_error("not a regular file");
  }
  mapped_file file;
  file.size = static_cast<std::size_t>(size.QuadPart);
  if (file.size != 0) {
    // A mapping of an empty file cannot be made; the view keeps the
    // mapping and the file open after both handles are closed.
    HANDLE mapping = CreateFileMappingW(handle, /*security=*/nullptr, PAGE_READONLY, 0, 0, /*name=*/nullptr);
    DWORD error = GetLastError();
    const void *bytes = mapping != nullptr ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    if (mapping != nullptr) {
      error = GetLastError();
      CloseHandle(mapping);
    }
    if (bytes == nullptr) {
      CloseHandle(handle);
      // No room for the view is memory run out, as a failed allocation.
      if (error == ERROR_NOT_ENOUGH_MEMORY) throw std::bad_alloc();
      fail_with_error("cannot read", error);
    }
    file.bytes = static_cast<const char *>(bytes);
  }
  CloseHandle(handle);
  return file;
}

// Windows trims a process's working set of mapped file pages itself when
// memory runs short.
void release_mapped_bytes(const mapped_file &, std::size_t, std::size_t) {}

void unmap_whole_file(mapped_file &file) {
  if (file.bytes != nullptr) UnmapViewOfFile(file.bytes);
  file.bytes = nullptr;
  file.size = 0;
}
