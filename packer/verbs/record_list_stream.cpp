#include "packer/verbs/record_list_stream.h"

#include <algorithm>
#include <cstring>

#include "packer/block/block_writer.h"
#include "packer/host/shown_text.h"

namespace {

constexpr std::uint64_t NAME_TERMINATOR_BYTES = 2;
constexpr std::uint64_t SIZE_FIELD_BYTES = 8;
constexpr std::uint64_t END_RECORD_BYTES = 2;
const char CHANGED[] = "changed while packing (its size or write time is no longer what it was when listed)";

[[noreturn]] void fail_source(const pack_source &source, const std::string &what) {
  throw source_read_error(show_host_text(source.path) + ": " + what);
}

bool same_stamp(const host_file_stamp &a, const host_file_stamp &b) {
  return a.valid && b.valid && a.size == b.size && a.write_time == b.write_time;
}

// Opens the next source's file and makes its record's start.
void start_record(record_list_stream &stream) {
  const pack_source &source = (*stream.sources)[stream.next_source];
  stream.current = stream.next_source++;
  stream.record_start.clear();
  append_file_record(stream.record_start, source.name, "");
  stream.record_start.resize(stream.record_start.size() - SIZE_FIELD_BYTES);
  append_u64_le(stream.record_start, record_contents_size(source));
  stream.record_start_given = 0;
  stream.contents_left = record_contents_size(source);
  stream.in_contents = false;
  if (stream.hash_contents) begin_content_hash(&stream.hash);
  stream.keeping = stream.check && stream.checked && stream.checked(source);
  stream.kept.clear();
  if (source.in_memory) return;
  try {
    stream.file = open_host_file_to_read(source.path);
  } catch (const std::runtime_error &error) {
    fail_source(source, error.what());
  }
  if (!same_stamp(read_open_host_file_stamp(stream.file), source.listed)) fail_source(source, CHANGED);
  if (source_opened_for_tests != nullptr) source_opened_for_tests(source.path);
}

// The current source read whole: nothing more in its file, and its stamp
// still the one listed.
void end_record(record_list_stream &stream) {
  const pack_source &source = (*stream.sources)[stream.current];
  if (stream.hash_contents) stream.content_hashes.push_back(finish_content_hash(&stream.hash));
  stream.in_contents = false;
  if (!source.in_memory) {
    char probe = 0;
    std::size_t more = 0;
    try {
      more = read_host_file(stream.file, &probe, 1);
    } catch (const std::runtime_error &error) {
      fail_source(source, error.what());
    }
    if (more != 0 || !same_stamp(read_open_host_file_stamp(stream.file), source.listed)) fail_source(source, CHANGED);
    stream.file = host_handle();
  }
  if (stream.keeping) {
    stream.keeping = false;
    stream.check(source, source.in_memory ? source.contents : stream.kept);
    std::string().swap(stream.kept);
  }
}

// Up to `size` bytes of the current source's contents.
std::size_t read_contents(record_list_stream &stream, char *data, std::size_t size) {
  const pack_source &source = (*stream.sources)[stream.current];
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, stream.contents_left));
  std::size_t got = 0;
  if (source.in_memory) {
    std::memcpy(data, source.contents.data() + (source.contents.size() - stream.contents_left), want);
    got = want;
  } else {
    try {
      got = read_host_file(stream.file, data, want);
    } catch (const std::runtime_error &error) {
      fail_source(source, error.what());
    }
    if (got == 0) fail_source(source, CHANGED);
  }
  if (stream.hash_contents) add_to_content_hash(&stream.hash, data, got);
  if (stream.keeping && !source.in_memory) stream.kept.append(data, got);
  stream.contents_left -= got;
  return got;
}

}  // namespace

void (*source_opened_for_tests)(const std::string &path) = nullptr;

std::uint64_t record_contents_size(const pack_source &source) {
  return source.in_memory ? source.contents.size() : source.listed.size;
}

std::uint64_t measure_record_list(const std::vector<pack_source> &sources) {
  std::uint64_t total = END_RECORD_BYTES;
  for (const pack_source &source : sources) {
    total += 2 * static_cast<std::uint64_t>(source.name.size()) + NAME_TERMINATOR_BYTES + SIZE_FIELD_BYTES +
             record_contents_size(source);
  }
  return total;
}

record_list_stream begin_record_list(const std::vector<pack_source> &sources, bool hash_contents,
                                     const record_contents_check &check,
                                     const std::function<bool(const pack_source &source)> &checked) {
  record_list_stream stream;
  stream.sources = &sources;
  stream.hash_contents = hash_contents;
  stream.check = check;
  stream.checked = checked;
  return stream;
}

std::size_t read_record_list(record_list_stream &stream, char *data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    if (stream.record_start_given < stream.record_start.size()) {
      std::size_t take = std::min(size - done, stream.record_start.size() - stream.record_start_given);
      std::memcpy(data + done, stream.record_start.data() + stream.record_start_given, take);
      stream.record_start_given += take;
      done += take;
      if (stream.record_start_given == stream.record_start.size() && !stream.ended) stream.in_contents = true;
    } else if (stream.in_contents) {
      if (stream.contents_left == 0) {
        end_record(stream);
      } else {
        done += read_contents(stream, data + done, size - done);
      }
    } else if (stream.next_source < stream.sources->size()) {
      start_record(stream);
    } else if (!stream.ended) {
      stream.record_start.clear();
      append_end_record(stream.record_start);
      stream.record_start_given = 0;
      stream.ended = true;
    } else {
      break;
    }
  }
  return done;
}
