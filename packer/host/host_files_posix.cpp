// host_files.h on POSIX hosts: lstat/stat, realpath and descriptors
// relative to the extraction root.
#include "packer/host/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "packer/host/shown_text.h"
#include "packer/host/temporary_paths.h"

const char HOST_PATH_SEPARATOR = '/';

namespace {

[[noreturn]] void fail_at(const std::string &path, const std::string &what, int error) {
  throw std::runtime_error(path + ": " + what + ": " + describe_host_error(error));
}

host_entry_kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return HOST_ENTRY_FILE;
  if (S_ISDIR(mode)) return HOST_ENTRY_FOLDER;
  if (S_ISLNK(mode)) return HOST_ENTRY_LINK;
  if (S_ISSOCK(mode)) return HOST_ENTRY_SOCKET;
  if (S_ISFIFO(mode)) return HOST_ENTRY_PIPE;
  if (S_ISCHR(mode)) return HOST_ENTRY_CHAR_DEVICE;
  if (S_ISBLK(mode)) return HOST_ENTRY_BLOCK_DEVICE;
  return HOST_ENTRY_OTHER;
}

}  // namespace

std::string describe_host_error(int code) { return std::strerror(code); }

bool read_host_entry_kind(const std::string &path, bool follow_links, host_entry_kind &kind, std::string &error) {
  struct stat info {};
  int result = follow_links ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (result != 0) {
    error = describe_host_error(errno);
    return false;
  }
  kind = kind_of_mode(info.st_mode);
  return true;
}

bool resolve_host_path(const std::string &path, std::string &resolved, std::string &error) {
  char *full = ::realpath(path.c_str(), nullptr);
  if (full == nullptr) {
    error = describe_host_error(errno);
    return false;
  }
  resolved = full;
  std::free(full);
  return true;
}

std::string read_host_link_text(const std::string &path) {
  char text[PATH_MAX];
  ssize_t length = ::readlink(path.c_str(), text, sizeof text);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) return {};
  return std::string(text, static_cast<std::size_t>(length));
}

bool host_path_lies_within(const std::string &path, const std::string &folder) {
  if (path.compare(0, folder.size(), folder) != 0) return false;
  return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

std::string read_host_base_name(const std::string &path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  std::size_t slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool list_host_folder(const std::string &folder, std::vector<std::string> &names, std::string &error) {
  names.clear();
  DIR *dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    error = describe_host_error(errno);
    return false;
  }
  errno = 0;
  while (dirent *entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    errno = 0;
  }
  int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) {
    error = describe_host_error(read_error);
    return false;
  }
  return true;
}

host_file_identity identify_host_file(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

host_handle::~host_handle() {
  if (value_ >= 0) ::close(static_cast<int>(value_));
}

host_handle::host_handle(host_handle &&other) noexcept : value_(other.value_), path_(std::move(other.path_)) {
  other.value_ = -1;
}

host_handle &host_handle::operator=(host_handle &&other) noexcept {
  if (this != &other) {
    if (value_ >= 0) ::close(static_cast<int>(value_));
    value_ = other.value_;
    path_ = std::move(other.path_);
    other.value_ = -1;
  }
  return *this;
}

namespace {

// True when the folder holds no entry but "." and "..".
bool is_empty_folder(int fd) {
  int listing = ::dup(fd);
  DIR *dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    if (listing >= 0) ::close(listing);
    return false;
  }
  bool empty = true;
  while (dirent *entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  }
  ::closedir(dir);
  return empty;
}

[[noreturn]] void fail_not_empty(const std::string &folder) {
  throw std::runtime_error(folder + ": the folder is not empty; extract writes into a new or empty folder");
}

}  // namespace

host_extraction::~host_extraction() {
  root = host_handle();
  if (slot >= 0) remove_temporary_path(slot);
}

void begin_host_extraction(const std::string &folder, host_extraction &extraction) {
  extraction.folder = folder;
  const std::string shown = show_host_text(folder);
  std::string target = folder;
  while (target.size() > 1 && target.back() == '/') target.pop_back();
  std::string last = read_host_base_name(target);
  if (target.empty() || target == "/" || last == "." || last == "..") {
    throw std::runtime_error(shown + ": name the folder itself (extract writes a folder beside it, then renames it)");
  }
  extraction.target = target;
  mode_t mode = 0777;
  struct stat info {};
  if (::lstat(target.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      throw std::runtime_error(shown + ": is a symbolic link; extract follows no link, give the folder itself");
    }
    if (!S_ISDIR(info.st_mode)) fail_at(shown, "cannot open the folder", ENOTDIR);
    host_handle existing(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (existing.value() < 0) fail_at(shown, "cannot open the folder", errno);
    if (!is_empty_folder(static_cast<int>(existing.value()))) fail_not_empty(shown);
    // A folder on a file system of its own cannot be replaced by a rename.
    struct stat above {};
    std::size_t slash = target.rfind('/');
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (::stat(parent.c_str(), &above) == 0 && above.st_dev != info.st_dev) {
      throw std::runtime_error(shown + ": is a mount point, which extract cannot replace; give a new folder inside it");
    }
    extraction.replaces_folder = true;
    mode = info.st_mode & 07777;
  } else if (errno != ENOENT) {
    fail_at(shown, "cannot open the folder", errno);
  }
  {
    clean_up_hold hold;
    for (int attempt = 0; extraction.slot < 0; ++attempt) {
      std::string staging = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
      extraction.slot = add_temporary_path(staging, TEMPORARY_FOLDER);
      if (::mkdir(staging.c_str(), 0700) == 0) {
        extraction.staging = staging;
        break;
      }
      int error = errno;
      forget_temporary_path(extraction.slot);
      extraction.slot = -1;
      if (error != EEXIST || attempt == 100) fail_at(shown, "cannot create the folder", error);
    }
  }
  extraction.root = host_handle(
      ::open(extraction.staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), extraction.folder);
  if (extraction.root.value() < 0) fail_at(shown, "cannot open the folder", errno);
  // An empty folder replaced keeps its permissions; a new one gets the
  // umask's, as mkdir gives them.
  if (!extraction.replaces_folder) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  if (::fchmod(static_cast<int>(extraction.root.value()), mode) != 0) fail_at(shown, "cannot create the folder", errno);
}

host_handle create_host_file_below(const host_extraction &extraction, const std::vector<std::string> &components,
                                   const std::vector<std::string> &shown_components) {
  std::string shown = show_host_text(extraction.folder);
  host_handle parent(::dup(static_cast<int>(extraction.root.value())));
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    shown += "/" + shown_components[i];
    int parent_fd = static_cast<int>(parent.value());
    if (::mkdirat(parent_fd, components[i].c_str(), 0777) != 0 && errno != EEXIST) {
      fail_at(shown, "cannot create the folder", errno);
    }
    host_handle next(::openat(parent_fd, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.value() < 0) fail_at(shown, "cannot enter the folder", errno);
    parent = std::move(next);
  }
  shown += "/" + shown_components.back();
  host_handle file(::openat(static_cast<int>(parent.value()), components.back().c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666),
                   shown);
  if (file.value() < 0) fail_at(shown, "cannot create the file", errno);
  return file;
}

void finish_host_extraction(host_extraction &extraction) {
  extraction.root = host_handle();
  clean_up_hold hold;
  // Over an empty folder, rename replaces it at once; a folder that is no
  // longer empty, or has become a link, is left as it is.
  if (::rename(extraction.staging.c_str(), extraction.target.c_str()) != 0) {
    int error = errno;
    if (error == ENOTEMPTY || error == EEXIST) fail_not_empty(show_host_text(extraction.folder));
    fail_at(show_host_text(extraction.folder), "cannot rename the finished folder into place", error);
  }
  forget_temporary_path(extraction.slot);
  extraction.slot = -1;
}

void write_host_file(const host_handle &file, const char *data, std::size_t size) {
  while (size > 0) {
    ssize_t wrote = ::write(static_cast<int>(file.value()), data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) fail_at(file.path(), "cannot write", errno);
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

void close_host_file(host_handle &file) {
  // Closed here rather than by the destructor, to see a late write error.
  int fd = static_cast<int>(file.release());
  if (fd >= 0 && ::close(fd) != 0) fail_at(file.path(), "cannot write", errno);
}

namespace {

host_file_stamp stamp_of(const struct stat &info) {
  host_file_stamp stamp;
  stamp.valid = true;
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  stamp.write_time = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  return stamp;
}

}  // namespace

host_file_stamp read_host_file_stamp(const std::string &path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  return stamp_of(info);
}

host_handle open_host_file_to_read(const std::string &path) {
  host_handle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  if (file.value() < 0) throw std::runtime_error("cannot open: " + describe_host_error(errno));
  return file;
}

std::size_t read_host_file(const host_handle &file, char *data, std::size_t size) {
  for (;;) {
    ssize_t got = ::read(static_cast<int>(file.value()), data, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("cannot read: " + describe_host_error(errno));
    return static_cast<std::size_t>(got);
  }
}

host_file_stamp read_open_host_file_stamp(const host_handle &file) {
  struct stat info {};
  if (::fstat(static_cast<int>(file.value()), &info) != 0) return {};
  return stamp_of(info);
}
