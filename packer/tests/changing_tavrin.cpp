// tavrin that changes one file while it packs, so that the refusal of a
// file changed while packing can be seen without racing the tool. Told by
// the environment: when the source whose path ends in TAVRIN_CHANGE_ON is
// opened to be read, the file TAVRIN_CHANGE_FILE is changed as
// TAVRIN_CHANGE_HOW says, once: "grow" appends a byte, "shrink" cuts the
// last byte, "touch" sets its write time a day back and keeps its size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "packer/verbs/record_list_stream.h"

namespace {

[[noreturn]] void fail(const char *what, const char *path) {
  std::fprintf(stderr, "tavrin-changing: cannot %s %s\n", what, path);
  std::exit(99);
}

void change_file(const char *path, const char *how) {
  struct stat info {};
  if (::stat(path, &info) != 0) fail("stat", path);
  if (std::strcmp(how, "grow") == 0) {
    int fd = ::open(path, O_WRONLY | O_APPEND);
    if (fd < 0 || ::write(fd, "+", 1) != 1) fail("append to", path);
    ::close(fd);
  } else if (std::strcmp(how, "shrink") == 0) {
    if (info.st_size == 0 || ::truncate(path, info.st_size - 1) != 0) fail("shrink", path);
  } else if (std::strcmp(how, "touch") == 0) {
    struct timespec times[2] = {info.st_atim, info.st_mtim};
    times[1].tv_sec -= 24 * 60 * 60;
    if (::utimensat(AT_FDCWD, path, times, 0) != 0) fail("set the write time of", path);
  } else {
    fail("change (unknown TAVRIN_CHANGE_HOW)", how);
  }
}

void on_source_opened(const std::string &opened) {
  const char *on = std::getenv("TAVRIN_CHANGE_ON");
  const char *file = std::getenv("TAVRIN_CHANGE_FILE");
  const char *how = std::getenv("TAVRIN_CHANGE_HOW");
  if (on == nullptr || file == nullptr || how == nullptr) return;
  std::size_t length = std::strlen(on);
  if (opened.size() < length || opened.compare(opened.size() - length, length, on) != 0) return;
  source_opened_for_tests = nullptr;
  change_file(file, how);
}

struct seam_setter {
  seam_setter() { source_opened_for_tests = on_source_opened; }
} set_seam;

}  // namespace
