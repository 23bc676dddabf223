// Crafted blocks, well formed and damaged, through the reader and the walk
// in a probe process: exact standard output and error, exit code, and what
// was left on disk. A failure leaves nothing: the parent made the target
// directory, and a reported failure removes it, however far the walk got.
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

process_result probe(const std::wstring &block, const wchar_t *role, const std::wstring &target) {
  process_options options;
  options.command_line = make_command_line(test_program_dir() + L"\\attached_probe.exe",
                                           {fixture_path(L"attached_" + block + L".block"), role, target});
  return run_process(options);
}

const char DECODE_FAILED[] = "Error, couldn't decode attached data.\r\n";

TEST(AttachedProbe, CraftedBlocksEndAsTheyShould) {
  struct row {
    const wchar_t *block;
    const wchar_t *role;
    DWORD exit_code;
    std::string out;  // "@" stands for the target directory
    std::string err;
    // What the target holds afterwards; null: the target does not exist
    // (the child makes nothing, a failure removes what the parent made).
    std::vector<std::wstring> *tree;
  };
  std::vector<std::wstring> main_only = {L"main.dll"}, empty = {};
  const row rows[] = {
      {L"window27", L"parent", 0, "main module: @\\main.dll\r\n", "", &main_only},
      // A window over 2^27 + 1 bytes fails on the first request, with the
      // target directory still empty.
      {L"window28", L"parent", 2, DECODE_FAILED, "", nullptr},
      {L"window28", L"child", 2, DECODE_FAILED, "", nullptr},
      // Cut short: a compressed frame, and raw blocks that run out of input,
      // while main.dll is written.
      {L"cut_compressed", L"parent", 2, DECODE_FAILED, "", nullptr},
      {L"cut_raw", L"parent", 2, DECODE_FAILED, "", nullptr},
      // A size beyond the frame's end; the padding and trailing length are
      // not taken as contents.
      {L"size_beyond_frame", L"parent", 2, DECODE_FAILED, "", nullptr},
      // A name that does not fit the name buffer, in either role.
      {L"name_1024", L"parent", 2, DECODE_FAILED, "", nullptr},
      {L"name_1024", L"child", 2, DECODE_FAILED, "", nullptr},
      // The first record's size is damaged: the child never reads it.
      {L"damaged_first_size", L"child", 0, "main module: @\\main.dll\r\n", "", nullptr},
      {L"damaged_first_size", L"parent", 2, DECODE_FAILED, "", nullptr},
      // No file record at all: no main module; the parent's folder stays
      // empty (the probe does not clean up), the child makes nothing.
      {L"only_end", L"parent", 0, "main module: \r\n", "", &empty},
      {L"only_end", L"child", 0, "main module: \r\n", "", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.block) + " " + narrow(r.role));
    std::wstring temp = make_temp_dir(L"probe");
    std::wstring target = temp + L"\\t";
    process_result result = probe(r.block, r.role, target);
    EXPECT_EQ(result.exit_code, r.exit_code);
    std::string out = r.out;
    size_t at = out.find('@');
    if (at != std::string::npos) out.replace(at, 1, narrow(target));
    EXPECT_EQ(result.out, out);
    EXPECT_EQ(result.err, r.err);
    if (r.tree == nullptr) {
      EXPECT_FALSE(path_exists(target));
      EXPECT_TRUE(list_tree(temp).empty());
    } else {
      EXPECT_TRUE(path_exists(target));
      EXPECT_EQ(list_tree(target), *r.tree);
    }
    remove_tree(temp);
  }
}

// The message names the full path of the file, which is gone afterwards
// with everything written before it.
TEST(AttachedProbe, AFileWhereADirectoryIsNeededFailsAndLeavesNothing) {
  std::wstring temp = make_temp_dir(L"probe");
  std::wstring target = temp + L"\\t";
  process_result result = probe(L"file_in_the_way", L"parent", target);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Error, failed to open '" + narrow(target) + "\\blocker\\inner.txt' for writing.\r\n");
  EXPECT_FALSE(path_exists(target));
  EXPECT_TRUE(list_tree(temp).empty());
  remove_tree(temp);
}

// A target directory that exists already was not made by this run (a
// squat): the failure leaves it and what it holds as they were.
TEST(AttachedProbe, AFolderTheRunDidNotMakeIsNeverRemoved) {
  std::wstring temp = make_temp_dir(L"probe");
  std::wstring target = temp + L"\\t";
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  write_file(target + L"\\planted.dll", "planted");
  process_result result = probe(L"window27", L"parent", target);
  EXPECT_EQ(result.exit_code, 2u);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("Error, couldn't create target directory '" + narrow(target) + "' ([Error 183] ", 0), 0u)
      << result.err;
  EXPECT_EQ(list_tree(target), std::vector<std::wstring>{L"planted.dll"});
  EXPECT_EQ(read_file(target + L"\\planted.dll"), "planted");
  remove_tree(temp);
}

TEST(AttachedProbe, AFullPathOf4096UnitsOrMoreAborts) {
  // target + '\' + "main.dll": 4,095 units fit the path buffers, 4,096 do not.
  for (size_t total : {4095u, 4096u, 4200u}) {
    SCOPED_TRACE(total);
    std::wstring target = L"C:\\" + std::wstring(total - 3 - 1 - 8, L'a');
    process_result result = probe(L"window27", L"child", target);
    if (total < 4096) {
      EXPECT_EQ(result.exit_code, 0u);
      EXPECT_EQ(result.out, "main module: " + narrow(target) + "\\main.dll\r\n");
    } else {
      EXPECT_NE(result.exit_code, 0u);
      EXPECT_NE(result.exit_code, 2u);
      EXPECT_EQ(result.out, "");
    }
  }
}

}  // namespace
