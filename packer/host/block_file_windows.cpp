// block_file.h on Windows: wide file functions and a temporary file beside
// the output (one of temporary_paths.h) moved over it with MoveFileExW.
#include "packer/host/block_file.h"

#include <windows.h>

#include <stdexcept>

#include "packer/host/host_files.h"
#include "packer/host/host_windows.h"
#include "packer/host/temporary_paths.h"

namespace {

constexpr std::size_t IO_CHUNK_BYTES = 1u << 20;
[[noreturn]] void fail_with_error(const std::string &what, DWORD error) {
  throw std::runtime_error(what + ": " + describe_host_error(static_cast<int>(error)));
}

// Deletes the temporary file unless moved into place; on failure paths only.
class temporary_file {
 public:
  temporary_file(HANDLE handle, int slot) : handle_(handle), slot_(slot) {}
  ~temporary_file() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    if (slot_ >= 0) remove_temporary_path(slot_);
  }
  temporary_file(const temporary_file &) = delete;
  temporary_file &operator=(const temporary_file &) = delete;

  HANDLE handle() const { return handle_; }
  void close_file(output_flush flush) {
    if (flush == FLUSH_BEFORE_RENAME && !FlushFileBuffers(handle_)) {
      fail_with_error("cannot flush to disk", GetLastError());
    }
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) fail_with_error("cannot write", GetLastError());
  }
  // Moves the finished file over `target` with the clean-up held off: the
  // console handler cannot delete it in between, and after the move there
  // is nothing left for it to delete.
  void move_over(const std::wstring &temp_path, const std::wstring &target, output_flush flush) {
    DWORD move_flags = MOVEFILE_REPLACE_EXISTING | (flush == FLUSH_BEFORE_RENAME ? MOVEFILE_WRITE_THROUGH : 0);
    clean_up_hold hold;
    if (!MoveFileExW(temp_path.c_str(), target.c_str(), move_flags)) {
      fail_with_error("cannot rename the finished file into place", GetLastError());
    }
    forget_temporary_path(slot_);
    slot_ = -1;
  }

 private:
  HANDLE handle_;
  int slot_;
};

}  // namespace

std::string read_whole_file(const std::string &path, std::uint64_t max_bytes) {
  HANDLE handle = CreateFileW(make_host_wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*security=*/nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, /*template=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_with_error("cannot open", GetLastError());
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle, &size) && static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    CloseHandle(handle);
    throw std::runtime_error("larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string data;
  std::string buffer(IO_CHUNK_BYTES, '\0');
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &got, /*overlapped=*/nullptr)) {
      DWORD error = GetLastError();
      CloseHandle(handle);
      fail_with_error("cannot read", error);
    }
    if (got == 0) break;
    if (data.size() + got > max_bytes) {
      CloseHandle(handle);
      throw std::runtime_error("larger than " + std::to_string(max_bytes) + " bytes");
    }
    data.append(buffer.data(), got);
  }
  CloseHandle(handle);
  return data;
}

std::string read_file_start(const std::string &path, std::size_t count) {
  HANDLE handle = CreateFileW(make_host_wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              /*security=*/nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, /*template=*/nullptr);
  if (handle == INVALID_HANDLE_VALUE) fail_with_error("cannot open", GetLastError());
  std::string data(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    DWORD got = 0;
    if (!ReadFile(handle, &data[done], static_cast<DWORD>(count - done), &got, /*overlapped=*/nullptr)) {
      DWORD error = GetLastError();
      CloseHandle(handle);
      fail_with_error("cannot read", error);
    }
    if (got == 0) break;
    done += got;
  }
  CloseHandle(handle);
  data.resize(done);
  return data;
}

void write_file_atomically(const std::string &path, const std::string &data, output_flush flush) {
  write_pieces_atomically(path, {std::string_view(data)}, flush);
}

void write_output(output_sink &sink, const char *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    std::size_t left = size - done;
    DWORD chunk = static_cast<DWORD>(left < IO_CHUNK_BYTES ? left : IO_CHUNK_BYTES);
    DWORD wrote = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(sink.handle), data + done, chunk, &wrote, /*overlapped=*/nullptr)) {
      fail_with_error("cannot write", GetLastError());
    }
    done += wrote;
  }
}

void write_output_at(output_sink &sink, std::uint64_t offset, const char *data, std::size_t size) {
  HANDLE handle = reinterpret_cast<HANDLE>(sink.handle);
  LARGE_INTEGER at{};
  LARGE_INTEGER end{};
  LARGE_INTEGER zero{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle, zero, &end, FILE_CURRENT) || !SetFilePointerEx(handle, at, nullptr, FILE_BEGIN)) {
    fail_with_error("cannot write", GetLastError());
  }
  write_output(sink, data, size);
  if (!SetFilePointerEx(handle, end, nullptr, FILE_BEGIN)) fail_with_error("cannot write", GetLastError());
}

void write_pieces_atomically(const std::string &path, const std::vector<std::string_view> &pieces,
                             output_flush flush, const std::function<void()> &before_rename) {
  write_stream_atomically(
      path, flush,
      [&](output_sink &sink) {
        for (std::string_view data : pieces) write_output(sink, data.data(), data.size());
      },
      before_rename);
}

void write_stream_atomically(const std::string &path, output_flush flush,
                             const std::function<void(output_sink &sink)> &write,
                             const std::function<void()> &before_rename) {
  std::wstring target = make_host_wide_path(path);
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    throw std::runtime_error("is a folder");
  }
  // The temporary name is unique per process and attempt; CREATE_NEW makes
  // sure nothing else is overwritten. Delete sharing lets the console
  // control handler remove it while this thread still writes. The handler
  // waits while the file is created and added, so that none can leave it
  // behind in between.
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD create_error = 0;
  int slot = -1;
  std::wstring temp_path;
  std::string temp_name;
  {
    clean_up_hold hold;
    for (int attempt = 0; handle == INVALID_HANDLE_VALUE && attempt <= 100; ++attempt) {
      temp_name = path + ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
      temp_path = make_host_wide_path(temp_name);
      slot = add_temporary_path(temp_name, TEMPORARY_FILE);
      handle = CreateFileW(temp_path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, /*security=*/nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, /*template=*/nullptr);
      create_error = GetLastError();
      if (handle == INVALID_HANDLE_VALUE) {
        forget_temporary_path(slot);
        slot = -1;
        if (create_error != ERROR_FILE_EXISTS) break;
      }
    }
  }
  if (handle == INVALID_HANDLE_VALUE) fail_with_error("cannot create a temporary file in its folder", create_error);
  temporary_file temp(handle, slot);
  output_sink sink{reinterpret_cast<std::intptr_t>(temp.handle()), temp_name};
  write(sink);
  temp.close_file(flush);
  if (before_rename) before_rename();
  temp.move_over(temp_path, target, flush);
}
