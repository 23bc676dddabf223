#include "packer/block_extract.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "packer/block_reader.h"
#include "packer/record_names.h"

namespace {

[[noreturn]] void fail_at(const std::string &path, const std::string &what, int error) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(error));
}

// Owns one descriptor.
class descriptor {
 public:
  explicit descriptor(int fd = -1) : fd_(fd) {}
  ~descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  descriptor(const descriptor &) = delete;
  descriptor &operator=(const descriptor &) = delete;
  descriptor(descriptor &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  descriptor &operator=(descriptor &&other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Creates the folder when missing and opens it; it must hold nothing, so
// that no link placed in it beforehand can redirect a write.
descriptor open_empty_folder(const std::string &folder) {
  if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) fail_at(folder, "cannot create the folder", errno);
  descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail_at(folder, "cannot open the folder", errno);
  descriptor listing(::dup(fd.get()));
  DIR *dir = listing.get() >= 0 ? ::fdopendir(listing.get()) : nullptr;
  if (dir == nullptr) fail_at(folder, "cannot list the folder", errno);
  listing.release();
  bool empty = true;
  while (dirent *entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  }
  ::closedir(dir);
  if (!empty) throw std::runtime_error(folder + ": the folder is not empty; extract writes into a new or empty folder");
  return fd;
}

// Each part between backslashes is converted on its own: "a\b.txt" gives "a" and "b.txt", and a
// name without a backslash gives one component.
std::vector<std::string> split_record_name(const std::u16string &name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (std::size_t sep = name.find(u'\\'); ; sep = name.find(u'\\', start)) {
    components.push_back(record_name_to_utf8(name.substr(start, sep == std::u16string::npos ? sep : sep - start)));
    if (sep == std::u16string::npos) break;
    start = sep + 1;
  }
  return components;
}

// Opens a new file for the record below `root`, creating its folders;
// never follows a symbolic link and never replaces a file.
descriptor create_record_file(int root, const std::string &folder, const std::u16string &name) {
  std::vector<std::string> components = split_record_name(name);
  std::string shown = folder;
  descriptor parent(::dup(root));
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    shown += "/" + components[i];
    if (::mkdirat(parent.get(), components[i].c_str(), 0777) != 0 && errno != EEXIST) {
      fail_at(shown, "cannot create the folder", errno);
    }
    descriptor next(::openat(parent.get(), components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) fail_at(shown, "cannot enter the folder", errno);
    parent = std::move(next);
  }
  shown += "/" + components.back();
  descriptor file(::openat(parent.get(), components.back().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.get() < 0) fail_at(shown, "cannot create the file", errno);
  return file;
}

void write_all(int fd, const char *data, std::size_t size, const std::string &shown) {
  while (size > 0) {
    ssize_t wrote = ::write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) fail_at(shown, "cannot write", errno);
    data += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

// Thrown by the visitor to stop the walk after the main module.
struct main_module_written {};

}  // namespace

block_summary extract_block(std::string_view block, const std::string &folder, bool main_module_only) {
  block_summary summary = check_whole_block(block);
  descriptor root = open_empty_folder(folder);
  descriptor file;
  std::string shown;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t) {
    shown = folder + "/" + record_name_to_utf8(name);
    file = create_record_file(root.get(), folder, name);
  };
  visitor.contents = [&](const char *data, std::size_t size) { write_all(file.get(), data, size, shown); };
  visitor.end = [&] {
    if (::close(file.release()) != 0) fail_at(shown, "cannot write", errno);
    if (main_module_only) throw main_module_written{};
  };
  try {
    read_block_records(block, visitor);
  } catch (const main_module_written &) {
  }
  return summary;
}
