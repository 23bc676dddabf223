// The record list of a pack's sources, read piece by piece for the
// compressor: no file and no list is held in memory whole. Each file is
// read to the size it had when it was listed; one whose size or write time
// changed by the time it was read is refused by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/content_hash.h"
#include "packer/host/host_files.h"
#include "packer/verbs/pack_sources.h"

// A source that could not be read as listed; the message names its path.
class source_read_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The contents' size of a source's record: as listed, or in memory.
std::uint64_t record_contents_size(const pack_source &source);

// The list's size from the sizes listed: each record's name, terminator,
// size field and contents, then the end record.
std::uint64_t measure_record_list(const std::vector<pack_source> &sources);

struct record_list_stream {
  const std::vector<pack_source> *sources = nullptr;
  std::size_t next_source = 0;  // the source whose record comes next
  std::string record_start;     // the current record's name and size, not all given yet
  std::size_t record_start_given = 0;
  host_handle file;             // the current source's file, while its contents are read
  std::size_t current = 0;      // the current source
  std::uint64_t contents_left = 0;
  bool in_contents = false;
  bool ended = false;           // the end record is being given, or was
  bool hash_contents = false;
  content_hash_state hash;
  std::vector<std::uint64_t> content_hashes;  // per source, with hash_contents
  record_contents_check check;
  std::function<bool(const pack_source &source)> checked;
  bool keeping = false;   // the current source's contents are kept for `check`
  std::string kept;
};

// A stream over `sources` (which must outlive it); with `hash_contents`
// each source's contents are hashed as they are read (content_hashes).
// `check`, when given, gets the contents of each source that `checked`
// picks (the main module, a program: they alone are kept in memory), the
// very bytes that went into the list, once they were read whole and found
// unchanged; what it throws passes on.
record_list_stream begin_record_list(const std::vector<pack_source> &sources, bool hash_contents,
                                     const record_contents_check &check = {},
                                     const std::function<bool(const pack_source &source)> &checked = {});

// When set, called with a source file's path once the file is open and
// its stamp checked, before its contents are read: tests change files
// there, deterministically, to see them refused.
extern void (*source_opened_for_tests)(const std::string &path);

// Gives up to `size` bytes of the list; 0 once it was given whole. Throws
// source_read_error for a source that cannot be read or that changed.
std::size_t read_record_list(record_list_stream &stream, char *data, std::size_t size);
