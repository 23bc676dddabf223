#include "packer/host/block_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "packer/host/temporary_paths.h"

namespace {

// Makes the rename itself durable: the folder's entry reaches the disk.
void sync_folder_of(const std::string &path) {
  std::size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

[[noreturn]] void fail_with_errno(const std::string &what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// Closes the descriptor and removes the temporary file unless renamed.
class temporary_file {
 public:
  temporary_file(int fd, int slot) : fd_(fd), slot_(slot) {}
  ~temporary_file() {
    if (fd_ >= 0) ::close(fd_);
    if (slot_ >= 0) remove_temporary_path(slot_);
  }
  temporary_file(const temporary_file &) = delete;
  temporary_file &operator=(const temporary_file &) = delete;

  int fd() const { return fd_; }
  void close_file(output_flush flush) {
    if (flush == FLUSH_BEFORE_RENAME && ::fsync(fd_) != 0) fail_with_errno("cannot flush to disk", errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail_with_errno("cannot write", errno);
  }
  // Renames the finished file over `target` with the clean-up held off:
  // after the rename there is nothing left for a signal to remove.
  void rename_over(const std::string &temp_path, const std::string &target) {
    clean_up_hold hold;
    if (::rename(temp_path.c_str(), target.c_str()) != 0)
      fail_with_errno("cannot rename the finished file into place", errno);
    forget_temporary_path(slot_);
    slot_ = -1;
  }

 private:
  int fd_;
  int slot_;
};

// One read of up to `size` bytes, tried again when a signal cut it short;
// 0 at the end of the file. A failure closes `fd` and throws the reason.
std::size_t read_retrying(int fd, char *data, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(fd, data, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    int error = errno;
    ::close(fd);
    fail_with_errno("cannot read", error);
  }
}

}  // namespace

std::string read_whole_file(const std::string &path, std::uint64_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_with_errno("cannot open", errno);
  // Read straight into a buffer of the file's size (grown if the file
  // grows meanwhile): one copy, no reallocation for a large block.
  struct stat status {};
  std::size_t expected = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
  if (expected > max_bytes) {
    ::close(fd);
    throw std::runtime_error("larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string data(expected + 1, '\0');
  std::size_t done = 0;
  for (;;) {
    if (done > max_bytes) {
      ::close(fd);
      throw std::runtime_error("larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (done == data.size()) data.resize(data.size() + (1 << 16));
    std::size_t got = read_retrying(fd, &data[done], data.size() - done);
    if (got == 0) break;
    done += got;
  }
  data.resize(done);
  ::close(fd);
  return data;
}

std::string read_file_start(const std::string &path, std::size_t count) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail_with_errno("cannot open", errno);
  std::string data(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    std::size_t got = read_retrying(fd, &data[done], count - done);
    if (got == 0) break;
    done += got;
  }
  ::close(fd);
  data.resize(done);
  return data;
}

void write_file_atomically(const std::string &path, const std::string &data, output_flush flush) {
  write_pieces_atomically(path, {std::string_view(data)}, flush);
}

void write_output(output_sink &sink, const char *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = ::write(static_cast<int>(sink.handle), data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) fail_with_errno("cannot write", errno);
    done += static_cast<std::size_t>(wrote);
  }
}

void write_output_at(output_sink &sink, std::uint64_t offset, const char *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t wrote = ::pwrite(static_cast<int>(sink.handle), data + done, size - done,
                             static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) fail_with_errno("cannot write", errno);
    done += static_cast<std::size_t>(wrote);
  }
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
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    throw std::runtime_error("is a folder");
  }
  // The temporary name is unique per process and attempt; O_EXCL makes sure
  // nothing else is overwritten. Mode 0666 lets the umask decide, as for
  // any newly created file. The clean-up waits while the file is created
  // and added, so that no signal can leave it behind in between.
  int fd = -1;
  int slot = -1;
  int open_error = 0;
  std::string temp_path;
  {
    clean_up_hold hold;
    for (int attempt = 0; fd < 0 && attempt <= 100; ++attempt) {
      temp_path = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      slot = add_temporary_path(temp_path, TEMPORARY_FILE);
      fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      open_error = errno;
      if (fd < 0) {
        forget_temporary_path(slot);
        slot = -1;
        if (open_error != EEXIST) break;
      }
    }
  }
  if (fd < 0) fail_with_errno("cannot create a temporary file in its folder", open_error);
  temporary_file temp(fd, slot);
  output_sink sink{temp.fd(), temp_path};
  write(sink);
  temp.close_file(flush);
  if (before_rename) before_rename();
  temp.rename_over(temp_path, path);
  if (flush == FLUSH_BEFORE_RENAME) sync_folder_of(path);
}
