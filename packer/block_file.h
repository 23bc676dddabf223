// Whole-file reads and writes for the packer's verbs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Reads the whole file. Throws std::runtime_error whose message is the
// reason alone (the caller names the file).
std::string read_whole_file(const std::string &path);

// Writes `data` to a temporary file beside `path` and renames it over
// `path`, flushed to disk, so that `path` is either untouched or complete.
// On failure the temporary file is removed and std::runtime_error carries
// the reason; SIGINT, SIGTERM or SIGHUP while writing remove it too, then
// end the process as the signal would.
void write_file_atomically(const std::string &path, const std::string &data);

// write_file_atomically for a file made of pieces, written one after the
// other: no copy of them into one buffer.
void write_pieces_atomically(const std::string &path, const std::vector<std::string_view> &pieces);
