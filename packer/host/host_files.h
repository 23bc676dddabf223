// What the packer asks of the host's file system: the kind of an entry,
// links, folder listings, file identity and the new files that extract
// writes. Paths are UTF-8 on every host; host_files_posix.cpp and
// host_files_windows.cpp each implement this header for one host, and
// convert at the system's boundary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Between a folder and a name in the paths that the packer builds and
// shows: '/' on POSIX hosts, '\' on Windows.
extern const char HOST_PATH_SEPARATOR;

enum host_entry_kind {
  HOST_ENTRY_FILE,
  HOST_ENTRY_FOLDER,
  HOST_ENTRY_LINK,  // a symbolic link; on Windows also a junction or mount point
  HOST_ENTRY_SOCKET,
  HOST_ENTRY_PIPE,
  HOST_ENTRY_CHAR_DEVICE,
  HOST_ENTRY_BLOCK_DEVICE,
  HOST_ENTRY_OTHER,
};

// The kind of the entry at `path`. With `follow_links` a link is followed
// to what it points to (and never reported as HOST_ENTRY_LINK). False,
// with the reason in `error` ("No such file or directory"), when the entry
// cannot be read.
bool read_host_entry_kind(const std::string &path, bool follow_links, host_entry_kind &kind, std::string &error);

// The absolute path of what `path` names, every link on the way resolved.
// False with the reason in `error` (a missing target, links that lead
// round in a circle).
bool resolve_host_path(const std::string &path, std::string &resolved, std::string &error);

// What the link at `path` says it points to, as stored in the link; empty
// when the host cannot tell.
std::string read_host_link_text(const std::string &path);

// True when `path` is `folder` or lies below it; both resolved.
bool host_path_lies_within(const std::string &path, const std::string &folder);

// The last component of `path`.
std::string read_host_base_name(const std::string &path);

// The names in `folder`, without "." and "..", in listing order. False
// with the reason in `error`.
bool list_host_folder(const std::string &folder, std::vector<std::string> &names, std::string &error);

// Tells whether two paths name one file: equal identities, both valid.
struct host_file_identity {
  bool valid = false;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
};
host_file_identity identify_host_file(const std::string &path);

// The reason for the system error `code` (errno, or GetLastError() on
// Windows) in the C library's wording on both hosts, so that a refusal
// reads the same on either.
std::string describe_host_error(int code);

// A file or folder opened for extraction: a descriptor, or a Windows
// handle. Closed when it goes out of scope.
class host_handle {
 public:
  host_handle() = default;
  explicit host_handle(std::intptr_t value, std::string path = "") : value_(value), path_(std::move(path)) {}
  ~host_handle();
  host_handle(const host_handle &) = delete;
  host_handle &operator=(const host_handle &) = delete;
  host_handle(host_handle &&other) noexcept;
  host_handle &operator=(host_handle &&other) noexcept;
  std::intptr_t value() const { return value_; }
  const std::string &path() const { return path_; }  // as opened, for messages
  // Gives up ownership: the caller closes the value.
  std::intptr_t release() {
    std::intptr_t value = value_;
    value_ = -1;
    return value;
  }

 private:
  std::intptr_t value_ = -1;
  std::string path_;
};

// A file's size and last write time (in the host's units: nanoseconds
// since 1970 on POSIX hosts, a FILETIME on Windows), links followed;
// `valid` false when the file cannot be read.
struct host_file_stamp {
  bool valid = false;
  std::uint64_t size = 0;
  std::int64_t write_time = 0;
};
host_file_stamp read_host_file_stamp(const std::string &path);

// A file opened to be packed, read in pieces, and its stamp once read.
// Throw std::runtime_error with the reason alone ("cannot open: ...",
// "cannot read: ..."); read_host_file returns 0 only at the file's end.
host_handle open_host_file_to_read(const std::string &path);
std::size_t read_host_file(const host_handle &file, char *data, std::size_t size);
host_file_stamp read_open_host_file_stamp(const host_handle &file);

// A folder that extract fills. The files go into a fresh staging folder
// beside the target (TARGET.tmp-PID-N, one of the temporary paths), which
// is renamed to the target only once every file is written: until then the
// target stays as it was, missing or an empty folder. An extraction ended
// without finish_host_extraction (a failure, an exception) removes the
// staging folder with all it holds; so does every signal or console event
// that ends the process (temporary_paths.h).
struct host_extraction {
  std::string folder;   // the target as given, for messages
  std::string target;   // the target, trailing separators removed
  std::string staging;  // the staging folder
  host_handle root;     // the staging folder, open
  int slot = -1;        // the staging folder's temporary path
  bool replaces_folder = false;  // the target is an empty folder
  host_extraction() = default;
  ~host_extraction();
  host_extraction(const host_extraction &) = delete;
  host_extraction &operator=(const host_extraction &) = delete;
};

// Checks that `folder` is missing or an empty folder, and not a link (extract
// follows none, not even to its target), then makes and opens the staging
// folder beside it. Throws std::runtime_error "<folder>: <what>".
void begin_host_extraction(const std::string &folder, host_extraction &extraction);

// Creates the folders of `components` but the last below the staging
// folder, and a new file, the last component, in the innermost; never
// follows a link and never replaces a file. Messages name the file below
// the target, by `shown_components` (the same components as shown in
// output). Throws std::runtime_error "<path>: <what>".
host_handle create_host_file_below(const host_extraction &extraction, const std::vector<std::string> &components,
                                   const std::vector<std::string> &shown_components);

// Renames the staging folder to the target: over it, when it is still an
// empty folder. Throws std::runtime_error "<folder>: <what>", the target
// left as it was.
void finish_host_extraction(host_extraction &extraction);

// Writes all of `data` to a file from create_host_file_below; closing
// reports a late write error. Both throw std::runtime_error "<path>: <what>".
void write_host_file(const host_handle &file, const char *data, std::size_t size);
void close_host_file(host_handle &file);
