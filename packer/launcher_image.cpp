#include "packer/launcher_image.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "packer/block_file.h"
#include "packer/block_format.h"

extern char **environ;

namespace {

// Runs the program with the arguments and returns its standard output;
// throws when it cannot run or ends with a non-zero status.
std::string capture_output(const std::vector<std::string> &command) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) throw std::runtime_error(std::string("cannot make a pipe: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
  // Its own complaint would only repeat the one thrown below.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[1]);
  std::vector<char *> argv;
  for (const std::string &arg : command) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_ends[1]);
  if (error != 0) {
    ::close(pipe_ends[0]);
    throw std::runtime_error("cannot run " + command[0] + " (mingw-w64 binutils) to read the section table: " +
                             std::strerror(error));
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("begins with \"MZ\", but " + command[0] + " cannot read it as a Windows executable");
  }
  return output;
}

struct section_extent {
  std::uint64_t size = 0;
  std::uint64_t file_offset = 0;
};

// From `objdump -h -w`: "Idx Name Size VMA LMA File-off Algn Flags", one
// section per line, numbers in hex.
bool find_section(const std::string &table, const std::string &name, section_extent &extent) {
  std::istringstream lines(table);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, section, size, vma, lma, offset;
    if (!(fields >> index >> section >> size >> vma >> lma >> offset) || section != name) continue;
    try {
      extent.size = std::stoull(size, nullptr, 16);
      extent.file_offset = std::stoull(offset, nullptr, 16);
    } catch (const std::exception &) {
      throw std::runtime_error("cannot read the extent of section " + name + " from: " + line);
    }
    return true;
  }
  return false;
}

std::uint64_t read_u64_le(const std::string &bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 8; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// The block ends with its trailing length, a non-zero multiple of 8 equal
// to its own offset; the section's content is the block and zero padding.
// Walking back over zero words from the section's end finds it.
std::size_t block_length_in_section(const std::string &section) {
  std::size_t end = section.size() - section.size() % TRAILING_LENGTH_ALIGNMENT;
  while (end >= TRAILING_LENGTH_SIZE && read_u64_le(section, end - TRAILING_LENGTH_SIZE) == 0) {
    end -= TRAILING_LENGTH_ALIGNMENT;
  }
  if (end < TRAILING_LENGTH_SIZE || read_u64_le(section, end - TRAILING_LENGTH_SIZE) != end - TRAILING_LENGTH_SIZE) {
    throw std::runtime_error(std::string("section ") + BLOCK_SECTION_NAME +
                             " does not end with a block's trailing length");
  }
  return end;
}

}  // namespace

loaded_block load_block_or_launcher(const std::string &path) {
  std::string data = read_whole_file(path);
  if (data.compare(0, 2, "MZ") != 0) return {data, "block file", ""};
  section_extent extent;
  std::string table = capture_output({OBJDUMP_PROGRAM, "-h", "-w", path});
  if (!find_section(table, BLOCK_SECTION_NAME, extent)) {
    throw std::runtime_error(std::string("a Windows executable without a ") + BLOCK_SECTION_NAME +
                             " section: not a launcher built by tavrin-exe");
  }
  if (extent.file_offset > data.size() || extent.size > data.size() - extent.file_offset) {
    throw std::runtime_error(std::string("section ") + BLOCK_SECTION_NAME + " lies beyond the end of the file");
  }
  std::string section = data.substr(extent.file_offset, extent.size);
  section.resize(block_length_in_section(section));
  loaded_block loaded{section, std::string("launcher, section ") + BLOCK_SECTION_NAME + " at file offset " +
                                   std::to_string(extent.file_offset), ""};
  section_extent cache;
  if (find_section(table, CACHE_SECTION_NAME, cache) && cache.file_offset <= data.size() &&
      cache.size <= data.size() - cache.file_offset) {
    // The linker pads the section with zeros.
    std::string lines = data.substr(cache.file_offset, cache.size);
    loaded.cache_lines = lines.substr(0, lines.find('\0'));
  }
  return loaded;
}
