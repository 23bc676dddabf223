#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "packer/block/block_check.h"
#include "packer/block/block_reader.h"
#include "packer/block/block_writer.h"
#include "packer/block/record_names.h"

namespace {

// Reads eight bytes as a little-endian number, starting from the highest byte so that each step
// shifts the earlier ones up. The caller must leave eight bytes from `offset` on; nothing here
// checks it.
std::uint64_t u64_at(const std::string &bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 8; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

// Text-like bytes that compress, with some noise so they are not trivial.
std::string sample_bytes(std::size_t size, unsigned seed) {
  // The engine's output is fixed by the C++ standard and no distribution is used, so a seed gives
  // the same sequence on every platform. A shorter sample is therefore a prefix of a longer one
  // with the same seed.
  std::mt19937 random(seed);
  static const char *const words[] = {"launcher ", "record ", "frame ", "window ", "block ", "\n", "0x7f "};
  std::string out;
  while (out.size() < size) {
    // The 7 must match the number of words above; a larger value would index past the array.
    out += words[random() % 7];
    if (random() % 5 == 0) out.push_back(static_cast<char>(random()));
  }
  // The last word may overshoot, so the result is cut to exactly `size` bytes.
  out.resize(size);
  return out;
}

// Joins the records in order and closes the list. With no records the result holds the end record
// alone, which differs from an empty string: the first is a list without files, the second a list
// that lacks its end.
std::string list_of(const std::vector<block_record> &records) {
  std::string list;
  for (const block_record &r : records) append_file_record(list, r.name, r.contents);
  append_end_record(list);
  return list;
}

// Takes the list as raw bytes, so a test can also pass a malformed one and still get a valid frame
// and layout around it.
std::string block_of(const std::string &list, const pack_settings &settings = {}) {
  return assemble_block(compress_record_list(list, settings));
}

// A frame of one raw block, with a window descriptor of our choosing.
std::string raw_frame(const std::string &content, unsigned char window_descriptor) {
  std::string frame("\x28\xB5\x2F\xFD", 4);
  frame.push_back(0x00);  // no single segment, no checksum, no dictionary
  // The upper five bits hold the window's exponent above 2^10 and the lower three a fraction. (28
  // - 10) << 3 is 0x90, a window of 2^28; (27 - 10) << 3 is 0x88, exactly 2^27.
  frame.push_back(static_cast<char>(window_descriptor));
  // Bit 0 marks the last block, bits 1 and 2 are zero for raw data, and the size starts at bit 3.
  // Two bytes of content give 1 | 16 = 0x11, written as 11 00 00. The content has to fit in one
  // block, which the format limits to 128 KiB.
  std::uint32_t block_header = 1u | (static_cast<std::uint32_t>(content.size()) << 3);  // last, raw
  for (int i = 0; i < 3; ++i) frame.push_back(static_cast<char>((block_header >> (8 * i)) & 0xFF));
  return frame + content;
}

// Worked sizes: a 4-byte frame ends at 7, takes one byte of padding and puts the trailer at 8, for
// 16 bytes in all. A 5-byte frame ends at 8 and needs none, and a 6-byte frame ends at 9 and needs
// seven.
TEST(BlockLayout, PadsToEightAndEndsWithItsOwnOffset) {
  // Stand-in frames of every length modulo 8 exercise every padding size.
  for (std::size_t frame_size = 4; frame_size < 20; ++frame_size) {
    // The filler is not zero, so a frame byte cannot pass for padding in the comparisons below.
    std::string frame(frame_size, '\x55');
    std::string block = assemble_block(frame);
    ASSERT_EQ(block.size() % 8, 0u) << "frame size " << frame_size;
    std::size_t trailer = block.size() - 8;
    EXPECT_EQ(u64_at(block, trailer), trailer) << "frame size " << frame_size;
    EXPECT_EQ(block.substr(0, 3), "KAY");
    EXPECT_EQ(block.substr(3, frame_size), frame);
    std::size_t padding = trailer - 3 - frame_size;
    EXPECT_LT(padding, 8u) << "frame size " << frame_size;
    EXPECT_EQ(block.substr(3 + frame_size, padding), std::string(padding, '\0')) << "frame size " << frame_size;
  }
}

TEST(BlockLayout, RealFrameFollowsTheHeaderWithTheChosenParameters) {
  std::string list = list_of({{u"main.dll", sample_bytes(50000, 1)}});
  std::string block = block_of(list);
  EXPECT_EQ(block.substr(3, 4), std::string("\x28\xB5\x2F\xFD", 4));
  block_layout layout = check_block_layout(block);
  // Asks zstd itself where the frame ends, as a second opinion on the extent that the layout check
  // found.
  EXPECT_EQ(layout.frame_size, ZSTD_findFrameCompressedSize(block.data() + 3, block.size() - 3));

  const unsigned char checksum_bit = 0x04;
  // Index 7 is the frame header descriptor: three bytes of "KAY" and four of magic number come
  // before it. Its bit 2 tells whether a content checksum ends the frame.
  EXPECT_TRUE(block[7] & checksum_bit) << "the checksum is on by default";
  pack_settings no_checksum;
  no_checksum.checksum = false;
  EXPECT_FALSE(block_of(list, no_checksum)[7] & checksum_bit);

  // The preset for the best ratio must still be within the launcher's window.
  pack_settings max;
  max.window_log = 27;
  max.long_distance = true;
  max.level = 3;
  EXPECT_NO_THROW(check_block_layout(block_of(list, max)));

  pack_settings too_wide;
  too_wide.window_log = 28;
  // The limit must already be enforced when compressing, and the message must name it; a test that
  // only caught the exception would also pass on an unrelated failure.
  try {
    compress_record_list(list, too_wide);
    ADD_FAILURE() << "window log 28 was accepted";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what()).find("2^27"), std::string::npos) << error.what();
  }
}

// The records cover contents with zero bytes, an empty file, names outside ASCII including one
// that needs a surrogate pair, and contents larger than one chunk. Literals with embedded zeros
// are given an explicit length, since they would otherwise end at the first one.
TEST(BlockRoundTrip, NamesSizesAndContentsSurvive) {
  const std::vector<block_record> records = {
      {u"main.dll", std::string("MZ\x90\x00\x03", 5) + sample_bytes(1000, 2)},
      {u"empty.txt", ""},
      {u"donn\u00e9es\\\u65e5\u672c\\\U0001F600.bin", std::string("\0\xff\0", 3)},
      {u"lib\\big.pyd", sample_bytes(300 * 1024 + 7, 3)},  // spans several 128 KiB chunks
  };
  std::string block = block_of(list_of(records));
  std::vector<block_record> back = read_block(block);
  // Must stop the test on a mismatch, because the loop indexes `back` by the positions in
  // `records`.
  ASSERT_EQ(back.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_TRUE(back[i].name == records[i].name) << "record " << i << ": " << record_name_to_utf8(back[i].name);
    EXPECT_EQ(back[i].contents.size(), records[i].contents.size()) << "record " << i;
    // Compared inside EXPECT_TRUE, so a failure does not print hundreds of KiB of binary data.
    EXPECT_TRUE(back[i].contents == records[i].contents) << "record " << i;
  }

  // Visiting without a contents callback still checks every record's extent.
  std::vector<std::uint64_t> sizes;
  std::size_t ends = 0;
  record_visitor visitor;
  visitor.begin = [&](const std::u16string &, std::uint64_t size) { sizes.push_back(size); };
  visitor.end = [&] { ++ends; };
  read_block_records(block, visitor);
  // The first size is 1005 because five bytes starting with "MZ" precede the 1000 sample bytes.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{1005, 0, 3, 300 * 1024 + 7}));
  // The end record is not reported to the visitor, so the calls match the file records alone.
  EXPECT_EQ(ends, records.size());
}

TEST(BlockDeterminism, ThreadCountDoesNotChangeTheBlock) {
  // Several MiB, so that zstd splits the work into jobs; with long-distance
  // matching its single- and multi-threaded engines would differ.
  std::string list = list_of({{u"main.dll", sample_bytes(3 << 20, 4)}, {u"copy.dll", sample_bytes(1 << 20, 4)}});
  struct row {
    const char *what;
    int level;
    int window_log;
    bool long_distance;
  };
  const row rows[] = {{"level 3", 3, 0, false}, {"level 3, window 27, long", 3, 27, true}};
  for (const row &r : rows) {
    pack_settings settings;
    settings.level = r.level;
    settings.window_log = r.window_log;
    settings.long_distance = r.long_distance;
    std::string first = block_of(list, settings);
    // Runs before `threads` is set, so the reference block comes from the default thread setting
    // and the loop below compares the explicit counts with it.
    EXPECT_EQ(block_of(list, settings), first) << r.what << ": second run";
    for (int threads : {1, 2, 4}) {
      settings.threads = threads;
      EXPECT_TRUE(block_of(list, settings) == first) << r.what << ": " << threads << " threads";
    }
  }
}

// The streamed block is the in-memory one byte for byte, however the list
// comes in pieces and whatever its size around the compressor's input
// buffer (1 MiB), and a list that is shorter or longer than pledged is
// refused.
TEST(BlockStream, StreamedBlockIsTheInMemoryBlock) {
  struct row {
    const char *what;
    std::size_t contents;
    std::size_t piece;  // the most bytes the input gives per call
    int threads;
    bool long_distance;
  };
  const std::size_t MIB = 1u << 20;
  const row rows[] = {
      {"an empty record", 0, 7, 1, false},
      {"a list 1 byte short of the input buffer", MIB - 1 - 2 - 10 - 2, 4096, 1, false},
      {"a list as long as the input buffer", MIB - 2 - 10 - 2, 1 << 16, 2, false},
      {"a list 1 byte past the input buffer", MIB + 1 - 2 - 10 - 2, 333, 1, false},
      {"a list of 5 MiB and 7 bytes, in odd pieces", 5 * MIB + 7, 99991, 4, false},
      {"a list of 5 MiB, long-distance matching", 5 * MIB, MIB, 3, true},
  };
  for (const row &r : rows) {
    std::string list = list_of({{u"m", sample_bytes(r.contents, 9)}});
    pack_settings settings;
    settings.level = 3;
    settings.threads = r.threads;
    settings.long_distance = r.long_distance;
    std::size_t given = 0;
    auto input = [&](char *data, std::size_t size) {
      std::size_t take = std::min({size, r.piece, list.size() - given});
      std::copy_n(list.data() + given, take, data);
      given += take;
      return take;
    };
    std::string streamed;
    auto output = [&](const char *data, std::size_t size) { streamed.append(data, size); };
    std::uint64_t size = write_block_stream(list.size(), input, output, settings);
    EXPECT_EQ(size, streamed.size()) << r.what;
    EXPECT_TRUE(streamed == block_of(list, settings)) << r.what;
  }
  std::string list = list_of({{u"m", sample_bytes(3000, 2)}});
  auto output = [](const char *, std::size_t) {};
  for (long change : {-1L, 1L}) {
    std::size_t given = 0;
    auto input = [&](char *data, std::size_t size) {
      std::size_t take = std::min(size, list.size() - given);
      std::copy_n(list.data() + given, take, data);
      given += take;
      return take;
    };
    EXPECT_THROW(write_block_stream(static_cast<std::uint64_t>(static_cast<long>(list.size()) + change), input, output,
                                    pack_settings{}),
                 std::runtime_error)
        << "a list " << change << " byte from its pledged size";
  }
}

TEST(BlockReader, NamesEveryMalformation) {
  const std::string good_list = list_of({{u"main.dll", "abc"}});
  auto block_from_list = [](const std::string &list) { return block_of(list); };
  auto with_trailer = [](std::string body) {
    append_u64_le(body, body.size());
    return body;
  };
  std::string long_name_list;
  append_file_record(long_name_list, std::u16string(1024, u'n'), "x");
  append_end_record(long_name_list);

  struct row {
    const char *what;
    std::function<std::string()> make;
    const char *reason;
  };
  const std::vector<row> rows = {
      {"empty block", [] { return std::string(); }, "no attached data header"},
      {"header KAX",
       [&] {
         std::string b = block_from_list(good_list);
         b[2] = 'X';
         return b;
       },
       "no attached data header"},
      {"header only", [] { return std::string("KAY"); }, "too short"},
      {"wrong trailing length",
       [&] {
         std::string b = block_from_list(good_list);
         b[b.size() - 8] ^= 0x08;
         return b;
       },
       "wrong trailing length"},
      {"length not a multiple of 8", [&] { return block_from_list(good_list) + '\0'; }, "not a multiple of 8"},
      {"no frame after the header", [&] { return with_trailer(std::string("KAY") + "notazstdframe"); },
       "no Zstandard frame"},
      {"frame cut short",
       [&] {
         std::string frame = compress_record_list(good_list, {});
         return assemble_block(frame.substr(0, frame.size() - 5));
       },
       "damaged or truncated"},
      {"padding not zero",
       [&] {
         std::string frame = compress_record_list(good_list, {});
         std::string b = assemble_block(frame);
         if (3 + frame.size() == b.size() - 8) return std::string("padding-free frame; pick another list");
         b[3 + frame.size()] = 1;
         return b;
       },
       "is 0x01, not zero"},
      {"eight bytes of padding",
       [&] {
         std::string b = block_from_list(good_list);
         return with_trailer(b.substr(0, b.size() - 8) + std::string(8, '\0'));
       },
       "padding is at most 7"},
      {"two frames",
       [&] {
         std::string frame = compress_record_list(good_list, {});
         return assemble_block(frame + frame);
       },
       "lie between the frame and the trailing length"},
      {"checksum mismatch",
       [&] {
         std::string frame = compress_record_list(good_list, {});
         frame[frame.size() - 1] ^= 0x01;  // the checksum's last byte
         return assemble_block(frame);
       },
       "does not decode"},
      {"window over 2^27", [&] { return assemble_block(raw_frame(good_list, (28 - 10) << 3)); },
       "exceeds the launcher's limit"},
      {"window of exactly 2^27 is fine, so this row must reach the list",
       [&] { return assemble_block(raw_frame(std::string("m\0", 2), (27 - 10) << 3)); }, "inside the name of record 0"},
      {"no end record",
       [&] {
         std::string list;
         append_file_record(list, u"main.dll", "abc");
         return block_from_list(list);
       },
       "without an end record"},
      {"empty list", [&] { return block_from_list(""); }, "without an end record"},
      {"odd byte where a name begins", [&] { return block_from_list(good_list.substr(0, good_list.size() - 1)); },
       "inside the name of record 1"},
      {"name without terminator", [&] { return block_from_list(std::string("m\0a\0i\0", 6)); },
       "name without terminator"},
      {"list ends inside the size", [&] { return block_from_list(std::string("m\0\0\0\3\0\0\0", 8)); },
       "inside the size of record 0"},
      {"size past the end",
       [&] {
         std::string list("m\0\0\0", 4);
         append_u64_le(list, 100);
         return block_from_list(list + "only ten b");
       },
       "size 100 runs past the end"},
      {"data after the end record", [&] { return block_from_list(good_list + "tail"); },
       "4 bytes after the end record"},
      {"name of 1024 units", [&] { return block_from_list(long_name_list); }, "longer than 1023"},
  };
  for (const row &r : rows) {
    try {
      read_block(r.make());
      ADD_FAILURE() << "row \"" << r.what << "\": accepted";
    } catch (const block_error &error) {
      EXPECT_NE(std::string(error.what()).find(r.reason), std::string::npos)
          << "row \"" << r.what << "\": \"" << error.what() << "\" lacks \"" << r.reason << "\"";
    }
    // A reader told to let the bytes it passed go refuses with the same words.
    try {
      read_block_records(r.make(), record_visitor{}, [](std::size_t, std::size_t) {});
      ADD_FAILURE() << "row \"" << r.what << "\", bytes let go: accepted";
    } catch (const block_error &error) {
      EXPECT_NE(std::string(error.what()).find(r.reason), std::string::npos)
          << "row \"" << r.what << "\", bytes let go: \"" << error.what() << "\" lacks \"" << r.reason << "\"";
    }
  }
}

// Walked one block header at a time, for a caller that lets the bytes
// passed go, the frame has the extent zstd finds, and the bytes told done
// follow one another up to the frame's end.
TEST(BlockLayout, TheWalkedFrameExtentIsZstdsAndItsBytesAreToldInOrder) {
  struct row {
    const char *what;
    std::string list;
    bool checksum;
  };
  std::mt19937 random(5);
  std::string noise(10 << 20, '\0');
  for (char &c : noise) c = static_cast<char>(random());
  const row rows[] = {
      {"a small list", list_of({{u"m", "abc"}}), true},
      {"no checksum", list_of({{u"m", "abc"}}), false},
      {"incompressible: raw blocks", list_of({{u"m", noise}}), true},
      {"zeros: RLE blocks", list_of({{u"m", std::string(9 << 20, '\0')}}), true},
      {"text over many blocks", list_of({{u"m", sample_bytes(11 << 20, 3)}}), false},
  };
  for (const row &r : rows) {
    pack_settings settings;
    settings.level = 3;
    settings.checksum = r.checksum;
    std::string block = block_of(r.list, settings);
    std::size_t next = 0;
    std::size_t calls = 0;
    block_layout walked = check_block_layout(block, [&](std::size_t begin, std::size_t end) {
      EXPECT_EQ(begin, next == 0 ? 3 : next) << r.what;
      EXPECT_LE(begin, end) << r.what;
      next = end;
      ++calls;
    });
    block_layout found = check_block_layout(block);
    EXPECT_EQ(walked.frame_size, found.frame_size) << r.what;
    EXPECT_EQ(walked.padding_size, found.padding_size) << r.what;
    EXPECT_EQ(next, 3 + found.frame_size) << r.what;
    if (block.size() > (9u << 20)) {
      EXPECT_GT(calls, 1u) << r.what << ": told in steps";
    }
  }
}

TEST(BlockDeterminism, ReportingProgressDoesNotChangeTheFrame) {
  // Below and above the size where zstd starts worker jobs, with and
  // without long-distance matching.
  struct row {
    const char *what;
    std::size_t size;
    int threads;
    bool long_distance;
  };
  const row rows[] = {{"tiny", 10, 1, false},
                      {"300 KiB", 300 << 10, 2, false},
                      {"5 MiB", 5 << 20, 1, false},
                      {"5 MiB, 2 threads, long", 5 << 20, 2, true}};
  for (const row &r : rows) {
    std::string list = list_of({{u"main.dll", sample_bytes(r.size, 7)}});
    pack_settings settings;
    settings.level = 3;
    settings.threads = r.threads;
    settings.long_distance = r.long_distance;
    std::uint64_t last_done = 0;
    int calls = 0;
    // The callback may repeat a value but not go back, and both numbers count bytes of the
    // uncompressed list, not of the frame.
    std::string with_progress = compress_record_list(list, settings, [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(total, list.size()) << r.what;
      EXPECT_GE(done, last_done) << r.what;
      last_done = done;
      ++calls;
    });
    EXPECT_TRUE(with_progress == compress_record_list(list, settings)) << "row " << r.what;
    EXPECT_EQ(last_done, list.size()) << "row " << r.what << ": the last call reports the whole list";
    EXPECT_GE(calls, 1) << "row " << r.what;
  }
}

TEST(BlockCheck, RefusesWhatTheLauncherOrWindowsCannotHonour) {
  struct row {
    const char *what;
    std::vector<block_record> records;
    const char *reason;  // empty: accepted
  };
  const std::vector<row> rows = {
      {"good", {{u"main.dll", "MZ"}, {u"sub\\data.txt", "d"}}, ""},
      {"no file record", {}, "holds no file record"},
      {"parent component", {{u"main.dll", "MZ"}, {u"..\\evil.txt", "x"}}, "record 1 \"..\\evil.txt\": has a '..' component"},
      {"absolute", {{u"\\main.dll", "MZ"}}, "record 0"},
      {"drive letter", {{u"main.dll", "MZ"}, {u"C:\\x.txt", "x"}}, "record 1"},
      {"forward slash", {{u"main.dll", "MZ"}, {u"a/b.txt", "x"}}, "contains the character '/'"},
      {"device name", {{u"main.dll", "MZ"}, {u"aux.txt", "x"}}, "reserved Windows device name"},
      {"same name twice", {{u"main.dll", "MZ"}, {u"a.txt", "1"}, {u"a.txt", "2"}}, "record 2 \"a.txt\" repeats record 1"},
      {"names equal but for case", {{u"main.dll", "MZ"}, {u"A.txt", "1"}, {u"a.txt", "2"}},
       "differs only in case from record 1"},
      {"file where a folder is needed", {{u"main.dll", "MZ"}, {u"lib", "1"}, {u"LIB\\x.py", "2"}},
       "needs a folder \"LIB\", but record 1 is a file"},
  };
  for (const row &r : rows) {
    // Built outside the try: the writer has to accept these names, since refusing them is the job
    // of the check under test.
    std::string block = block_of(list_of(r.records));
    try {
      block_summary summary = check_whole_block(block);
      EXPECT_STREQ(r.reason, "") << "row \"" << r.what << "\": accepted";
      EXPECT_EQ(summary.records, r.records.size()) << r.what;
      // front() needs at least one record. The row without records relies on check_whole_block
      // throwing before this line is reached.
      EXPECT_TRUE(summary.main_module == r.records.front().name) << r.what;
      EXPECT_TRUE(summary.has_checksum) << r.what;
    } catch (const block_error &error) {
      // A row meant to be accepted has no reason to search for, so this line, not the search
      // below, catches a good block being refused.
      EXPECT_NE(std::string(r.reason), "") << "row \"" << r.what << "\": " << error.what();
      EXPECT_NE(std::string(error.what()).find(r.reason), std::string::npos)
          << "row \"" << r.what << "\": \"" << error.what() << "\" lacks \"" << r.reason << "\"";
    }
  }
}

// The check of the block's start refuses what lies in the layout, the
// frame's header and extent, and the first record, with the whole check's
// messages; what lies further into the frame only the whole check sees.
TEST(BlockCheck, TheStartCheckStopsAfterTheFirstRecord) {
  const std::string main_contents = "MZ" + sample_bytes(40000, 5);
  // Several 128 KiB blocks of the frame follow the first record, so that a
  // fault near the frame's end lies past what the start check decodes.
  const std::vector<block_record> good = {{u"main.dll", main_contents}, {u"lib\\big.bin", sample_bytes(600000, 6)}};
  auto with_records = [](std::vector<block_record> records) { return block_of(list_of(records)); };
  // Changes the compressed frame before it is wrapped, so padding and trailer fit the changed
  // frame and the fault stays inside it.
  auto with_frame_changed = [&](const std::function<void(std::string &)> &change) {
    std::string frame = compress_record_list(list_of(good), {});
    change(frame);
    return assemble_block(frame);
  };
  const char *const START_PASSES = "";
  struct row {
    const char *what;
    std::function<std::string()> make;
    const char *start_reason;  // START_PASSES: the start check accepts it
    const char *whole_reason;  // empty: the whole check accepts it
  };
  const std::vector<row> rows = {
      {"good", [&] { return with_records(good); }, START_PASSES, ""},
      {"no file record", [&] { return with_records({}); }, "holds no file record", "holds no file record"},
      {"first name climbs out", [&] { return with_records({{u"..\\main.dll", "MZ"}}); },
       "record 0 \"..\\main.dll\": has a '..' component", "record 0"},
      {"later name climbs out", [&] { return with_records({good[0], {u"..\\evil.txt", "x"}}); }, START_PASSES,
       "record 1 \"..\\evil.txt\": has a '..' component"},
      {"later names collide", [&] { return with_records({good[0], {u"a.txt", "1"}, {u"A.TXT", "2"}}); },
       START_PASSES, "differs only in case from record 1"},
      {"checksum mismatch", [&] { return with_frame_changed([](std::string &f) { f[f.size() - 1] ^= 0x01; }); },
       START_PASSES, "does not decode"},
      {"data damaged past the first record",
       [&] { return with_frame_changed([](std::string &f) { f[f.size() - 200] ^= 0x55; }); }, START_PASSES,
       "does not decode"},
      {"data after the end record", [&] { return block_of(list_of(good) + "tail"); }, START_PASSES,
       "4 bytes after the end record"},
      {"frame cut short", [&] { return with_frame_changed([](std::string &f) { f.resize(f.size() - 5); }); },
       "damaged or truncated", "damaged or truncated"},
      {"window over 2^27", [&] { return assemble_block(raw_frame(list_of({good[0]}), (28 - 10) << 3)); },
       "exceeds the launcher's limit", "exceeds the launcher's limit"},
      {"first record's size runs past the list",
       [&] {
         std::string list("m\0\0\0", 4);
         append_u64_le(list, 100);
         return block_of(list + "only ten b");
       },
       "size 100 runs past the end", "size 100 runs past the end"},
      {"wrong trailing length",
       [&] {
         std::string b = with_records(good);
         b[b.size() - 8] ^= 0x08;
         return b;
       },
       "wrong trailing length", "wrong trailing length"},
  };
  // Each block is made once and given to both checks in separate try blocks, so a refusal by the
  // first does not skip the second.
  for (const row &r : rows) {
    std::string block = r.make();
    try {
      block_start start = check_block_start(block);
      EXPECT_STREQ(r.start_reason, START_PASSES) << "row \"" << r.what << "\": the start check accepted it";
      // Rows that pass the start check all begin with `good[0]`; a new one must do so too, or
      // these two comparisons fail.
      EXPECT_TRUE(start.main_module == u"main.dll") << "row " << r.what;
      EXPECT_TRUE(start.main_module_contents == main_contents) << "row " << r.what;
      // The frame's full extent must be known even though its later data is not decoded. zstd
      // finds it by stepping over the block headers, so damage within a block's data does not
      // change the result.
      EXPECT_EQ(start.layout.frame_size, ZSTD_findFrameCompressedSize(block.data() + 3, block.size() - 3))
          << "row " << r.what;
    } catch (const block_error &error) {
      EXPECT_STRNE(r.start_reason, START_PASSES) << "row \"" << r.what << "\": start check: " << error.what();
      EXPECT_NE(std::string(error.what()).find(r.start_reason), std::string::npos)
          << "row \"" << r.what << "\": \"" << error.what() << "\" lacks \"" << r.start_reason << "\"";
    }
    try {
      check_whole_block(block);
      EXPECT_STREQ(r.whole_reason, "") << "row \"" << r.what << "\": the whole check accepted it";
    } catch (const block_error &error) {
      EXPECT_STRNE(r.whole_reason, "") << "row \"" << r.what << "\": whole check: " << error.what();
      EXPECT_NE(std::string(error.what()).find(r.whole_reason), std::string::npos)
          << "row \"" << r.what << "\": \"" << error.what() << "\" lacks \"" << r.whole_reason << "\"";
    }
  }
}

}  // namespace
