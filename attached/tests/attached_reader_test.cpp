// The decompressing reader, in process: crafted frames decoded at random
// request sizes and compared with a one-shot decode, with every decoder
// call watched through the test seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "attached/attached_reader.h"
#include "attached/tests/test_blocks.h"

namespace {

struct decoder_watch {
  int calls = 0;
  uint64_t produced = 0;  // bytes the decoder has written so far
  size_t input_position = 0;
  size_t input_size = 0;
};
decoder_watch watch;

size_t watched_decompress(ZSTD_DCtx *decoder, ZSTD_outBuffer *output, ZSTD_inBuffer *input) {
  ++watch.calls;
  size_t before = output->pos;
  size_t result = ZSTD_decompressStream(decoder, output, input);
  watch.produced += output->pos - before;
  watch.input_position = input->pos;
  watch.input_size = input->size;
  return result;
}

class AttachedReader : public ::testing::Test {
 protected:
  void SetUp() override {
    watch = decoder_watch{};
    decompress_stream_for_tests = watched_decompress;
  }
  void TearDown() override { decompress_stream_for_tests = ZSTD_decompressStream; }
};

// A record list of a few files with names, sizes and mixed contents.
std::string make_record_list(std::mt19937 &random) {
  std::string list;
  int records = 1 + static_cast<int>(random() % 6);
  for (int r = 0; r < records; ++r) {
    std::wstring name = L"dir" + std::to_wstring(r) + L"\\f\u00e9" + std::wstring(random() % 40, L'n');
    size_t size = random() % 4 == 0 ? 0 : random() % 300000;
    append_record(list, name, make_contents(random(), size));
  }
  append_end_record(list);
  return list;
}

std::string one_shot_decode(const std::string &frame, size_t capacity) {
  std::string out(capacity + 1, '\0');
  size_t result = ZSTD_decompress(out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(result)) return "one-shot decode failed";
  out.resize(result);
  return out;
}

// A request size that probes the reader's edges: empty, name units, size
// fields, the end of the pending output and either side of it, more than
// one decoder batch, or anything up to 70,000 bytes.
uint64_t pick_request(std::mt19937 &random, uint64_t pending, uint64_t remaining) {
  uint64_t sizes[] = {0, 1, 2, 8, pending > 0 ? pending - 1 : 1, pending, pending + 1,
                      DECODE_BUFFER_BYTES + 1 + random() % 200000, 1 + random() % 70000};
  return std::min<uint64_t>(sizes[random() % (sizeof sizes / sizeof sizes[0])], remaining);
}

TEST_F(AttachedReader, RandomRequestSizesGiveTheOneShotDecode) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::string list = make_record_list(random);
    frame_options options;
    options.level = 1 + static_cast<int>(random() % 6);
    options.checksum = random() % 2 == 0;
    options.content_size = random() % 3 == 0;
    options.window_log = random() % 2 == 0 ? 0 : 17 + static_cast<int>(random() % 6);
    std::string frame = compress_frame(list, options);
    std::string expected = one_shot_decode(frame, list.size());
    ASSERT_EQ(expected, list);

    watch = decoder_watch{};
    open_test_block(assemble_test_block(frame));
    std::string decoded;
    while (decoded.size() < expected.size()) {
      uint64_t pending = watch.produced - decoded.size();
      uint64_t count = pick_request(random, pending, expected.size() - decoded.size());
      int calls_before = watch.calls;
      std::string part(count, '\xCC');
      read_attached_data(part.data(), count);
      decoded += part;
      if (count == 0) {
        ASSERT_EQ(watch.calls, calls_before) << "a request of 0 called the decoder";
      }
      ASSERT_EQ(decoded, expected.substr(0, decoded.size())) << "after a request of " << count;
    }
    // Reading the whole list leaves the padding and the trailing length
    // (at least 8 bytes behind the frame) in the input window.
    EXPECT_LE(watch.input_position, frame.size());
    EXPECT_GE(watch.input_size, frame.size() + 8);
    close_attached_data();
  }
}

TEST_F(AttachedReader, ARequestOfZeroMakesNoDecoderCall) {
  std::string list;
  append_record(list, L"main.dll", make_contents(7, 1000));
  append_end_record(list);
  open_test_block(assemble_test_block(compress_frame(list, frame_options{})));

  read_attached_data(nullptr, 0);
  EXPECT_EQ(watch.calls, 0) << "before the first decoder call";
  std::string all(list.size(), '\0');
  read_attached_data(all.data(), all.size());
  int calls = watch.calls;
  read_attached_data(nullptr, 0);
  EXPECT_EQ(watch.calls, calls) << "with nothing pending and the frame at its end";
  EXPECT_EQ(all, list);
  close_attached_data();
}

TEST_F(AttachedReader, ALargeRequestSpansSeveralDecoderBatches) {
  // Raw-looking contents of 3 batches and a bit, read in one request.
  std::string list = make_contents(11, 3 * DECODE_BUFFER_BYTES + 5);
  open_test_block(assemble_test_block(compress_frame(list, frame_options{})));
  std::string all(list.size(), '\0');
  read_attached_data(all.data(), all.size());
  EXPECT_EQ(all, list);
  EXPECT_GE(watch.calls, 4);
  close_attached_data();
}

}  // namespace
