// mapped_file.h on POSIX hosts: mmap of the whole file.
#include "packer/host/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

mapped_file map_whole_file(const std::string &path, map_reading reading) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("cannot open: ") + std::strerror(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    throw std::runtime_error("not a regular file");
  }
  mapped_file file;
  file.size = static_cast<std::size_t>(status.st_size);
  if (file.size != 0) {
    // Populated at once: every page is read anyway, by the checks, the
    // checksum and the write.
    int populate = reading == MAP_READ_AT_ONCE ? MAP_POPULATE : 0;
    void *bytes = ::mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE | populate, fd, 0);
    if (bytes == MAP_FAILED) {
      int error = errno;
      ::close(fd);
      // No room for the mapping is memory run out, as a failed allocation.
      if (error == ENOMEM) throw std::bad_alloc();
      throw std::runtime_error(std::string("cannot read: ") + std::strerror(error));
    }
    file.bytes = static_cast<const char *>(bytes);
  }
  ::close(fd);
  return file;
}

void release_mapped_bytes(const mapped_file &file, std::size_t begin, std::size_t end) {
  std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  begin = (begin + page - 1) / page * page;
  // The file's last page is whole in the mapping.
  end = end >= file.size ? (file.size + page - 1) / page * page : end / page * page;
  if (file.bytes == nullptr || begin >= end) return;
  // The mapping is private and never written: its pages are the file's,
  // dropped and read again unchanged. A failure only keeps them.
  ::madvise(const_cast<char *>(file.bytes) + begin, end - begin, MADV_DONTNEED);
}

void unmap_whole_file(mapped_file &file) {
  if (file.bytes != nullptr) ::munmap(const_cast<char *>(file.bytes), file.size);
  file.bytes = nullptr;
  file.size = 0;
}
