#include "packer/block/block_check.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "packer/block/block_reader.h"
#include "packer/block/record_names.h"
#include "packer/host/shown_text.h"

namespace {

std::string quoted(const std::u16string &name) { return "\"" + show_record_name(name) + "\""; }

// A name's case-folded form hashed as a polynomial in a random base,
// modulo the prime 2^61 - 1: one pass gives the hash of every folder
// prefix on the way, and with the base drawn at each run no block can be
// made so that its distinct names meet (a pair meets with a chance of at
// most 1023 in 2^61).
class folded_name_hasher {
 public:
  folded_name_hasher() {
    std::uint64_t seed = reinterpret_cast<std::uintptr_t>(this) ^ 0x9E3779B97F4A7C15ull;
    try {
      std::random_device source;
      seed = static_cast<std::uint64_t>(source()) << 32 | source();
    } catch (const std::exception &) {
      // No random source: a fixed base still hashes every name alike.
    }
    base_ = seed % (HASH_PRIME - 2) + 2;
  }
  // The hash of `folded`, and into `prefixes` that of each folder prefix
  // (the units before a '\\').
  std::uint64_t hash(const std::u16string &folded, std::vector<std::uint64_t> *prefixes) const {
    std::uint64_t hash = 0;
    for (char16_t unit : folded) {
      if (unit == u'\\' && prefixes != nullptr) prefixes->push_back(hash);
      hash = multiply_modulo(hash, base_) + unit + 1;
      if (hash >= HASH_PRIME) hash -= HASH_PRIME;
    }
    return hash;
  }

 private:
  static constexpr std::uint64_t HASH_PRIME = (1ull << 61) - 1;
  static std::uint64_t multiply_modulo(std::uint64_t a, std::uint64_t b) {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    std::uint64_t folded = static_cast<std::uint64_t>(product & HASH_PRIME) + static_cast<std::uint64_t>(product >> 61);
    return folded >= HASH_PRIME ? folded - HASH_PRIME : folded;
  }
  std::uint64_t base_ = 2;
};

struct hashed_name {
  std::uint64_t hash;
  std::size_t index;
};

// The hashes that a block's names left, taken as the block is read.
struct name_hashes {
  std::vector<hashed_name> names;
  std::vector<std::uint64_t> folders;  // every folder prefix of every name; duplicates dropped now and then
  std::size_t folders_unique = 0;      // the first folders_unique entries are sorted and unique

  void add(const folded_name_hasher &hasher, std::size_t index, const std::u16string &name) {
    names.push_back({hasher.hash(fold_record_name_case(name), &folders), index});
    if (folders.size() > 2 * folders_unique + (1u << 16)) drop_repeated_folders();
  }
  void drop_repeated_folders() {
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    folders_unique = folders.size();
  }
};

bool holds(const std::vector<std::uint64_t> &sorted, std::uint64_t value) {
  return std::binary_search(sorted.begin(), sorted.end(), value);
}

// Refuses two names Windows would map to one file, and a name used both as
// a file and as a folder of another name, with the messages that name the
// first such record in block order. `hashes` holds every record's name
// hash; the names whose hashes meet (another name's, or a folder's) are
// read again from `block` and compared exactly.
void check_name_collisions(std::string_view block, const folded_name_hasher &hasher, name_hashes &hashes,
                           const block_bytes_done &done) {
  hashes.drop_repeated_folders();
  std::sort(hashes.names.begin(), hashes.names.end(), [](const hashed_name &a, const hashed_name &b) {
    return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
  });
  std::vector<std::uint64_t> repeated;  // hashes of two names or more
  std::vector<std::uint64_t> folder_files;  // hashes of names that are also a folder's
  for (std::size_t i = 0; i < hashes.names.size(); ++i) {
    std::uint64_t hash = hashes.names[i].hash;
    if (i + 1 < hashes.names.size() && hashes.names[i + 1].hash == hash &&
        (repeated.empty() || repeated.back() != hash)) {
      repeated.push_back(hash);
    }
    if (holds(hashes.folders, hash) && (folder_files.empty() || folder_files.back() != hash)) {
      folder_files.push_back(hash);
    }
  }
  std::vector<hashed_name>().swap(hashes.names);
  std::vector<std::uint64_t>().swap(hashes.folders);
  if (repeated.empty() && folder_files.empty()) return;

  // The suspects' names, each folded form kept once with its first record.
  std::map<std::u16string, std::pair<std::size_t, std::u16string>> by_folded_name;
  std::size_t index = 0;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t) {
    std::u16string folded = fold_record_name_case(name);
    std::uint64_t hash = hasher.hash(folded, nullptr);
    if (holds(repeated, hash) || holds(folder_files, hash)) {
      auto [it, inserted] = by_folded_name.emplace(folded, std::make_pair(index, name));
      if (!inserted) {
        const std::u16string &first = it->second.second;
        throw block_error("record " + std::to_string(index) + " " + quoted(name) +
                          (first == name ? " repeats record " : " differs only in case from record ") +
                          std::to_string(it->second.first) + " " + quoted(first) + "; Windows would keep one file");
      }
    }
    ++index;
  };
  read_block_records(block, visitor, done);
  if (folder_files.empty()) return;
  index = 0;
  std::vector<std::uint64_t> folders;
  visitor.begin = [&](const std::u16string &name, std::uint64_t) {
    std::u16string folded = fold_record_name_case(name);
    folders.clear();
    hasher.hash(folded, &folders);
    std::size_t sep = folded.find(u'\\');
    for (std::uint64_t folder : folders) {
      if (holds(folder_files, folder)) {
        auto it = by_folded_name.find(folded.substr(0, sep));
        if (it != by_folded_name.end()) {
          throw block_error("record " + std::to_string(index) + " " + quoted(name) + " needs a folder " +
                            quoted(name.substr(0, sep)) + ", but record " + std::to_string(it->second.first) +
                            " is a file of that name");
        }
      }
      sep = folded.find(u'\\', sep + 1);
    }
    ++index;
  };
  read_block_records(block, visitor, done);
}

// Refuses a name the launcher or Windows cannot honour, naming its record.
void check_name_of_record(std::size_t index, const std::u16string &name) {
  std::string reason = check_record_name(name);
  if (!reason.empty()) throw block_error("record " + std::to_string(index) + " " + quoted(name) + ": " + reason);
}

// The most the first record's contents are given room for before any of
// them were decoded.
constexpr std::uint64_t RESERVE_LIMIT_BYTES = 1u << 20;

const char NO_FILE_RECORD[] = "the block holds no file record (the launcher needs a main module)";

}  // namespace

void record_budget::count_record(std::size_t index, const std::u16string &name) {
  ++records;
  name_bytes += 2 * name.size();
  if (records > MAX_BLOCK_RECORDS) {
    throw block_error("the block holds more than " + std::to_string(MAX_BLOCK_RECORDS) +
                      " records, the limit no real application reaches");
  }
  if (name_bytes > MAX_BLOCK_NAME_BYTES) {
    throw block_error("the record names pass " + std::to_string(MAX_BLOCK_NAME_BYTES) + " bytes (UTF-16) at record " +
                      std::to_string(index) + ", the limit no real application reaches");
  }
}

block_summary check_whole_block(std::string_view block, const block_bytes_done &done) {
  block_layout layout = check_block_layout(block, done);
  block_summary summary;
  summary.block_size = block.size();
  summary.frame_size = layout.frame_size;
  summary.window_size = layout.window_size;
  summary.has_checksum = layout.has_checksum;
  folded_name_hasher hasher;
  name_hashes hashes;
  record_budget budget;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
    std::size_t index = budget.records;
    check_name_of_record(index, name);
    budget.count_record(index, name);
    if (index == 0) summary.main_module = name;
    hashes.add(hasher, index, name);
    summary.content_bytes += size;
  };
  read_block_records(block, visitor, done);
  if (budget.records == 0) throw block_error(NO_FILE_RECORD);
  check_name_collisions(block, hasher, hashes, done);
  summary.records = budget.records;
  return summary;
}

block_start check_block_start(std::string_view block, const block_bytes_done &done) {
  block_start start;
  bool found = false;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &name, std::uint64_t size) {
    check_name_of_record(0, name);
    start.main_module = name;
    // The size is not trusted yet: a damaged one must not allocate much.
    start.main_module_contents.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size, RESERVE_LIMIT_BYTES)));
  };
  visitor.contents = [&](const char *data, std::size_t size) { start.main_module_contents.append(data, size); };
  visitor.end = [&] { found = true; };
  start.layout = read_first_block_record(block, visitor, done);
  if (!found) throw block_error(NO_FILE_RECORD);
  return start;
}
