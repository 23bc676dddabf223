// Whole-file reads and writes for the packer's verbs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Reads the whole file. Throws std::runtime_error whose message is the
// reason alone (the caller names the file), also when the file holds more
// than `max_bytes`: that is found before anything is read, or as soon as
// a file that grows passes it.
std::string read_whole_file(const std::string &path, std::uint64_t max_bytes = UINT64_MAX);

// The first `count` bytes of the file, fewer when it is shorter. Throws
// as read_whole_file does.
std::string read_file_start(const std::string &path, std::size_t count);

// Whether an atomic write flushes the file to disk before renaming it
// into place. Either way the rename is atomic: other programs see the
// previous file or the whole new one, never a part, and a failed or
// interrupted run leaves the previous file. Only a flushed file (and
// rename) is also sure to be on disk when the system crashes or loses
// power soon after; unflushed, the system writes it back in its own time,
// as it does for cp and linkers.
enum output_flush { FLUSH_BEFORE_RENAME, RENAME_UNFLUSHED };

// Writes `data` to a temporary file beside `path` and renames it over
// `path`, so that `path` is either untouched or complete. On failure the
// temporary file is removed and std::runtime_error carries the reason;
// every signal that ends the process while it is written removes it too
// (temporary_paths.h).
void write_file_atomically(const std::string &path, const std::string &data,
                           output_flush flush = FLUSH_BEFORE_RENAME);

// The temporary file that write_stream_atomically's `write` fills:
// write_output appends, write_output_at writes over bytes written already
// (a header completed once what follows it is known). Both throw
// std::runtime_error with the reason.
struct output_sink {
  std::intptr_t handle;
  std::string path;  // the temporary file's
};
void write_output(output_sink &sink, const char *data, std::size_t size);
void write_output_at(output_sink &sink, std::uint64_t offset, const char *data, std::size_t size);

// write_file_atomically for a file written by `write` as it goes, through
// `sink`, so that the file need not be in memory whole: the same
// temporary file, clean-up on failure and signals, and rename.
// `before_rename` as for write_pieces_atomically.
void write_stream_atomically(const std::string &path, output_flush flush,
                             const std::function<void(output_sink &sink)> &write,
                             const std::function<void()> &before_rename = {});

// write_file_atomically for a file made of pieces, written one after the
// other: no copy of them into one buffer. `before_rename`, when given, runs
// once the file is written and closed, before the rename: if it throws, the
// temporary file is removed, `path` stays as it was and the exception passes
// on (a check that ran while the file was written can still refuse it).
void write_pieces_atomically(const std::string &path, const std::vector<std::string_view> &pieces,
                             output_flush flush, const std::function<void()> &before_rename = {});
