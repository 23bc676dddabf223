// tavrin create, list, verify and extract end to end: the real binary on real folders.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "packer/host/block_file.h"
#include "packer/block/block_reader.h"
#include "packer/block/block_writer.h"
#include "packer/block/record_names.h"
#include "packer/image/embedded_files.h"

namespace fs = std::filesystem;

namespace {

struct run_result {
  // Stays -1 when the shell did not exit normally, a value that no test here expects.
  int exit_code = -1;
  std::string out;
  std::string err;
};

class PackCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable string;
    // dir_ takes the finished name only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "tavrin-pack-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string &relative) const { return (fs::path(dir_) / relative).string(); }

  // Creates the missing parent folders and replaces an existing file, which is how tests reset
  // out.block to "previous". Binary mode and a std::string keep NUL bytes in the contents.
  void write(const std::string &relative, const std::string &contents) const {
    fs::path full = path(relative);
    fs::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << contents;
  }

  // Runs tavrin in the temporary folder, so relative paths work.
  // With `no_locales`, in a mount namespace of its own where no locale is
  // installed (an empty folder over /usr/lib/locale), with LANG=C and
  // LC_ALL=C; exit code 125 when the host allows no such namespace.
  run_result pack(const std::vector<std::string> &args, bool no_locales = false) const {
    std::string command = "cd '" + dir_ + "' && '" TAVRIN_PACK_PATH "'";
    for (const std::string &arg : args) {
      std::string quoted;
      for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command += " '" + quoted + "'";
    }
    command += " >'" + path(".out") + "' 2>'" + path(".err") + "'";
    if (no_locales) {
      fs::create_directories(path(".no-locales"));
      std::string quoted;
      for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      command = "unshare -m sh -c 'mount --bind \"" + path(".no-locales") +
                "\" /usr/lib/locale 2>/dev/null || exit 125; LANG=C LC_ALL=C; export LANG LC_ALL; " + quoted + "'";
    }
    int status = std::system(command.c_str());
    run_result result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_whole_file(path(".out"));
    result.err = read_whole_file(path(".err"));
    fs::remove(path(".out"));
    fs::remove(path(".err"));
    return result;
  }

  std::string dir_;
};

TEST_F(PackCli, CreateThenListGivesMainModuleThenUtf16Order) {
  write("app/zeta.dll", "MZmain");
  write("app/alpha.txt", "a");
  write("app/Zed.txt", "zz");
  write("app/sub/b\xc3\xa9ta.txt", "");
  write("app/\xef\xbc\xa1.txt", "fullwidth");  // U+FF21 sorts after a surrogate pair in UTF-16
  write("app/\xf0\x9f\x98\x80.txt", "smile");
  run_result created = pack({"create", "-o", "out.block", "--main", "zeta.dll", "app"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.err, "");

  run_result listed = pack({"list", "out.block"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The --main record comes first although its name would sort late. The others follow by UTF-16
  // code unit: Z (005A) before a (0061), and the emoji, whose first unit is D83D, before FF21.
  // Sorting the UTF-8 bytes would swap those last two, since EF is less than F0. The first column
  // is the size, so the empty file shows 0.
  EXPECT_EQ(listed.out,
            "6\tzeta.dll\n"
            "2\tZed.txt\n"
            "1\talpha.txt\n"
            "0\tsub\\b\xc3\xa9ta.txt\n"
            "5\t\xf0\x9f\x98\x80.txt\n"
            "9\t\xef\xbc\xa1.txt\n");

  std::map<std::string, std::string> contents;
  // Reads the block through the library as well, so names and contents are checked without relying
  // on the tool's own listing.
  for (const block_record &record : read_block(read_whole_file(path("out.block")))) {
    contents[record_name_to_utf8(record.name)] = record.contents;
  }
  // operator[] gives an empty string for a name that is absent, so a lost record fails the
  // comparison here.
  EXPECT_EQ(contents["zeta.dll"], "MZmain");
  EXPECT_EQ(contents["\xef\xbc\xa1.txt"], "fullwidth");
}

TEST_F(PackCli, BlockDoesNotDependOnCreationOrderOrThreads) {
  // The set mixes nested folders, a 70000-byte file, NUL bytes and an upper-case name, so that
  // sorting and reading both have work to do.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"main.dll", "MZ"},      {"lib/a.py", "print(1)\n"},           {"lib/b.py", std::string(70000, 'b')},
      {"lib/deep/c.pyd", "c"}, {"data/z.bin", std::string(5, '\0')}, {"B.txt", "B"}};
  // Writes the same files in opposite orders: at i = 0, one/ gets main.dll while two/ gets B.txt.
  // A packer that kept the order in which the file system lists entries could then give different
  // blocks.
  for (std::size_t i = 0; i < files.size(); ++i) {
    write("one/" + files[i].first, files[i].second);
    write("two/" + files[files.size() - 1 - i].first, files[files.size() - 1 - i].second);
  }
  ASSERT_EQ(pack({"create", "-o", "one.block", "--main", "main.dll", "one"}).exit_code, 0);
  ASSERT_EQ(pack({"create", "-o", "two.block", "--main", "main.dll", "two"}).exit_code, 0);
  ASSERT_EQ(pack({"create", "-o", "mt.block", "--threads", "3", "--main", "main.dll", "two"}).exit_code, 0);
  std::string one = read_whole_file(path("one.block"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two binary blocks, as EXPECT_EQ
  // would.
  EXPECT_TRUE(one == read_whole_file(path("two.block")));
  EXPECT_TRUE(one == read_whole_file(path("mt.block")));
}

// Each row must fail with exit code 1, name the offending input as the user gave it, and keep the
// earlier output file.
TEST_F(PackCli, RefusalsNameTheFileAndLeaveTheOutputAlone) {
  write("app/main.dll", "MZ");
  write("app/sub/con.txt", "x");
  write("cased/main.dll", "MZ");
  write("cased/Readme.txt", "1");
  write("cased/README.txt", "2");
  write("nested/lib/x.py", "x");
  write("plain.dll", "MZ");
  // A backslash is an ordinary character in a Linux file name but separates folders in a record
  // name, so this file cannot be given a record name as it stands.
  write("slashed/a\\b.txt", "a Linux name with a backslash");
  fs::create_directories(path("broken"));
  fs::create_symlink("nowhere.dll", path("broken/gone.dll"));
  struct row {
    std::vector<std::string> args;
    std::string message;  // expected on standard error
  };
  // NAME=FILE sets the record name of an input. In the third row lib=plain.dll makes "lib" a file,
  // so lib\x.py from nested/ finds no folder to lie in. Without --main the first INPUT is the main
  // module, which is why a folder in that place is refused.
  const std::vector<row> rows = {
      {{"--main", "main.dll", "app"},
       "error: app/sub/con.txt: component \"con.txt\" is a reserved Windows device name"},
      {{"--main", "main.dll", "cased"}, "error: cased/Readme.txt: record name \"Readme.txt\" differs only in case"},
      {{"plain.dll", "lib=plain.dll", "nested"}, "error: nested/lib/x.py: record name \"lib\\x.py\" needs a folder"},
      {{"main.dll=plain.dll", "app/main.dll"}, "error: app/main.dll: record name \"main.dll\" is taken already"},
      {{"ab:c=plain.dll"}, "error: plain.dll: record name \"ab:c\": contains the character ':'"},
      {{"plain.dll", "slashed"}, "error: slashed/a\\b.txt: contains the character '\\'"},
      {{"plain.dll", "broken"}, "error: broken/gone.dll: broken symbolic link"},
      {{"nested"}, "error: nested: the first INPUT is a folder: name the main module with --main"},
      {{"--main", "Plain.dll", "plain.dll"},
       "error: --main Plain.dll: no record is named \"Plain.dll\" (there is \"plain.dll\")"},
      {{"plain.dll", "missing.dll"}, "error: missing.dll: No such file or directory"},
  };
  for (const row &r : rows) {
    // Written again for each row, so that one row's damage to the output cannot hide or cause
    // another row's failure.
    write("out.block", "previous");
    std::vector<std::string> args = {"create", "-o", "out.block"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    run_result result = pack(args);
    std::string what = "row " + r.args.back();
    EXPECT_EQ(result.exit_code, 1) << what;
    // Looks for a substring, so a row may give just the start of a longer message.
    EXPECT_NE(result.err.find("tavrin: " + r.message), std::string::npos) << what << ": " << result.err;
    EXPECT_EQ(read_whole_file(path("out.block")), "previous") << what;
  }
  // One scan after the rows is enough, because a temporary file left by any of them would still be
  // here.
  for (const auto &entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(PackCli, UsageErrorsExitTwoAndHelpExitsZero) {
  write("main.dll", "MZ");
  struct row {
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // expected in standard output
    std::string err;  // expected in standard error
  };
  const std::vector<row> rows = {
      {{}, 2, "", "usage: tavrin create"},
      {{"unpack"}, 2, "", "unknown verb unpack"},
      {{"create", "-o", "x", "--fast", "main.dll"}, 2, "", "unknown option --fast\nusage: tavrin create"},
      {{"create", "-o", "x", "--window-log", "28", "main.dll"}, 2, "", "--window-log 28 is too large"},
      {{"create", "-o", "x", "--level=0", "main.dll"}, 2, "", "--level needs a whole number from 1 to 22"},
      {{"create", "-o", "x", "--long=1", "main.dll"}, 2, "", "--long takes no value"},
      {{"create", "main.dll"}, 2, "", "create needs -o BLOCK"},
      {{"create", "-o"}, 2, "", "-o needs a value"},
      {{"list", "a", "b"}, 2, "", "list needs exactly one FILE"},
      {{"--help"}, 0, "verbs:", ""},
      {{"create", "--help"}, 0, "A symbolic link whose target lies inside DIR is packed as\n             a copy", ""},
      {{"verify", "--help"}, 0, "Exit status: 0 when the block passed", ""},
      {{"extract", "--help"}, 0, "no name can\nland outside DIR", ""},
      {{"verify"}, 2, "", "verify needs exactly one FILE\nusage: tavrin verify FILE"},
      {{"extract", "x"}, 2, "", "extract needs FILE and DIR"},
      {{"list", "-h"}, 0, "the size in bytes, a tab, the record name", ""},
      {{"--version"}, 0, "tavrin " TAVRIN_VERSION "\n", ""},
      {{"--version", "main.dll"}, 2, "", "--version takes no arguments\nusage: tavrin create"},
      {{"notices"}, 0, "\n1. Zstandard\n------------\n", ""},
      {{"notices", "--help"}, 0, "tavrin notices >\nTHIRD-PARTY-NOTICES.txt", ""},
      {{"notices", "extra"}, 2, "", "notices takes no operands\nusage: tavrin notices\n"},
  };
  for (const row &r : rows) {
    run_result result = pack(r.args);
    std::string what = "row \"" + (r.args.empty() ? std::string() : r.args.back()) + "\"";
    EXPECT_EQ(result.exit_code, r.exit_code) << what << ": " << result.err;
    EXPECT_NE(result.out.find(r.out), std::string::npos) << what << ": " << result.out;
    EXPECT_NE(result.err.find(r.err), std::string::npos) << what << ": " << result.err;
    EXPECT_FALSE(fs::exists(path("x"))) << what;
  }
}

// A long record name, an empty folder and the output file lying among the inputs each give a
// warning, yet the run still exits with 0.
TEST_F(PackCli, WarningsDoNotStopPacking) {
  write("app/main.dll", "MZ");
  write("outside/real.dll", "real");
  write("app/" + std::string(121, 'n'), "long");
  fs::create_directories(path("app/empty"));
  fs::create_symlink("../outside/real.dll", path("app/link.dll"));
  fs::create_symlink("../outside", path("app/linkdir"));
  // The output goes into the folder being packed, which sets up the second run. The option is
  // needed because both links lead to outside/.
  std::vector<std::string> args = {"create", "-o", "app/out.block", "--follow-outside-links",
                                   "--main", "main.dll", "app"};

  run_result first = pack(args);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("warning: app/" + std::string(121, 'n') + ": record name is 121 characters long"),
            std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("warning: app/empty: empty folder"), std::string::npos) << first.err;
  std::string first_block = read_whole_file(path("app/out.block"));

  // The block now lies in the packed folder: a second run must not pack it.
  run_result second = pack(args);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_NE(second.err.find("warning: app/out.block: skipped: this is the output file"), std::string::npos)
      << second.err;
  // The same bytes as the first run show that the earlier block was really left out and not just
  // warned about.
  EXPECT_TRUE(read_whole_file(path("app/out.block")) == first_block);
  // Links are listed with the size of their target, 4 bytes for "real", and the linked folder's
  // file appears under the link's name. The empty folder gives no record.
  EXPECT_EQ(pack({"list", "app/out.block"}).out,
            "2\tmain.dll\n4\tlink.dll\n4\tlinkdir\\real.dll\n4\t" + std::string(121, 'n') + "\n");
}

TEST_F(PackCli, CompressionOptionsReachTheFrame) {
  // A 1 MiB stretch that comes back 9 MiB later: only a long window finds it.
  std::string noise;
  // A fixed seed gives the same noise on each run. The unsigned arithmetic wraps modulo 2^32, and
  // the top byte is taken because the low bits of such a generator repeat after short periods.
  std::uint32_t x = 12345;
  while (noise.size() < (10u << 20)) {
    x = x * 1664525u + 1013904223u;
    noise.push_back(static_cast<char>(x >> 24));
  }
  // The file is 11 MiB: the copy of the first MiB starts at offset 10 MiB, so a match has to reach
  // back 10 MiB. The noise itself offers next to nothing else to compress.
  write("main.dll", noise + noise.substr(0, 1u << 20));
  struct row {
    std::vector<std::string> options;
    std::string block;
  };
  // The checks after the loop use these rows by index: 0 is the baseline, 1 adds --long, 2 is
  // --max with an explicit level, 3 drops the checksum. Keep the order when adding a row.
  std::vector<row> rows = {{{"--level", "1"}, {}},
                           {{"--level", "1", "--long"}, {}},
                           {{"--max", "--level", "1"}, {}},
                           {{"--level", "1", "--no-checksum"}, {}}};
  for (row &r : rows) {
    std::vector<std::string> args = {"create", "-o", "out.block"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back("main.dll");
    run_result result = pack(args);
    ASSERT_EQ(result.exit_code, 0) << r.options.back() << ": " << result.err;
    r.block = read_whole_file(path("out.block"));
  }
  const std::size_t repeat = 1u << 20;
  // The long window must save more than nine tenths of the repeated MiB, 943718 of 1048576 bytes;
  // the rest is allowance for encoding the match.
  EXPECT_LT(rows[1].block.size() + repeat * 9 / 10, rows[0].block.size()) << "--long found no long match";
  EXPECT_TRUE(rows[2].block == rows[1].block) << "--max with an explicit level differs from --long";
  const unsigned char checksum_bit = 0x04;  // in the frame header descriptor
  // Byte 7 is read straight from the block, so this check depends on the length of what precedes
  // the descriptor.
  EXPECT_TRUE(rows[0].block[7] & checksum_bit);
  EXPECT_FALSE(rows[3].block[7] & checksum_bit);
}

TEST_F(PackCli, ListReportsAMalformedBlock) {
  write("main.dll", "MZ");
  ASSERT_EQ(pack({"create", "-o", "good.block", "main.dll"}).exit_code, 0);
  std::string block = read_whole_file(path("good.block"));
  // Flips one bit of the eighth byte from the end, which belongs to the trailing length; the
  // compressed data stay as they were.
  block[block.size() - 8] ^= 0x08;
  write("bad.block", block);
  run_result result = pack({"list", "bad.block"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("tavrin: error: bad.block: wrong trailing length"), std::string::npos) << result.err;
}

// Links to targets inside the folder are packed as copies, links to outside need an option, and
// loops, broken links and special files are refused.
TEST_F(PackCli, LinksAndSpecialFilesPackOnlyWhatTheUserMeant) {
  write("app/main.dll", "MZ");
  write("app/sub/inner.txt", "inner");
  write("outside/real.dll", "real");
  fs::create_symlink("main.dll", path("app/alias.dll"));
  fs::create_symlink("sub", path("app/subalias"));
  // The messages name the resolved target, so the expected text must be resolved too; otherwise
  // the test would fail where the temporary folder is itself reached through a link.
  std::string outside = fs::canonical(path("outside")).string();

  struct row {
    const char *what;
    // Returns void because the ASSERT macros used in some rows need that. A failed one leaves only
    // the function, and the row still runs on.
    std::function<void()> add;  // puts one more entry into app/
    std::vector<std::string> options;
    std::string expected;  // standard error holds it; or, for a success, the listing
    bool packs;
  };
  const std::vector<row> rows = {
      {"links inside the folder are copies", [] {}, {},
       "2\tmain.dll\n2\talias.dll\n5\tsub\\inner.txt\n5\tsubalias\\inner.txt\n", true},
      {"file link to outside", [&] { fs::create_symlink("../outside/real.dll", path("app/out.dll")); }, {},
       "error: app/out.dll: symbolic link to " + outside + "/real.dll, which lies outside", false},
      {"folder link to outside", [&] { fs::create_symlink("../outside", path("app/outdir")); }, {},
       "error: app/outdir: symbolic link to " + outside + ", which lies outside", false},
      {"link through an inside link to outside",
       [&] {
         // Seen from app/sub, ../../outside is the outside/ folder next to app. hop.dll then names
         // sub/up/real.dll, which looks like a path inside app but resolves to outside/real.dll,
         // so checking the link's text alone would miss it.
         fs::create_symlink("../../outside", path("app/sub/up"));
         fs::create_symlink("sub/up/real.dll", path("app/hop.dll"));
       },
       {}, "error: app/hop.dll: symbolic link to " + outside + "/real.dll", false},
      {"outside links followed on request", [&] { fs::create_symlink("../outside", path("app/outdir")); },
       {"--follow-outside-links"},
       "2\tmain.dll\n2\talias.dll\n4\toutdir\\real.dll\n5\tsub\\inner.txt\n5\tsubalias\\inner.txt\n", true},
      {"link to its own folder", [&] { fs::create_symlink("..", path("app/sub/loop")); }, {},
       "error: app/sub/loop: symbolic link to " + fs::canonical(path("app")).string() +
           ", a folder that holds this link: following it would never end",
       false},
      {"broken link", [&] { fs::create_symlink("gone.dll", path("app/gone.dll")); }, {},
       "error: app/gone.dll: broken symbolic link (to gone.dll)", false},
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(path("app/pipe").c_str(), 0600), 0); }, {},
       "error: app/pipe: a named pipe; only regular files and folders can be packed", false},
      {"socket",
       [&] {
         int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::string where = path("app/sock");
         // sun_path is a small fixed array. The strict comparison leaves room for the terminating
         // NUL that the copy below includes.
         ASSERT_LT(where.size(), sizeof address.sun_path);
         std::memcpy(address.sun_path, where.c_str(), where.size() + 1);
         // bind creates the socket's entry in the file system, and the entry stays after the
         // descriptor is closed.
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
         ::close(fd);
       },
       {}, "error: app/sock: a socket;", false},
      {"device", [&] { fs::create_symlink("/dev/null", path("app/null")); }, {"--follow-outside-links"},
       "error: app/null: symbolic link to /dev/null, a character device;", false},
      // Reading /proc/self/mem at offset 0 fails even for root.
      {"unreadable file", [&] { fs::create_symlink("/proc/self/mem", path("app/mem")); }, {"--follow-outside-links"},
       "error: app/mem: cannot read: Input/output error", false},
  };
  for (const row &r : rows) {
    fs::remove_all(path("work"));
    // Each row changes a copy and the original waits as pristine. The two renames give the copy
    // the name app, which the expected messages contain. copy_symlinks keeps links as links;
    // following them would remove what the test is about.
    fs::copy(path("app"), path("work"), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::rename(path("app"), path("pristine"));
    fs::rename(path("work"), path("app"));
    r.add();
    write("out.block", "previous");
    std::vector<std::string> args = {"create", "-o", "out.block", "--main", "main.dll"};
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.push_back("app");
    run_result result = pack(args);
    // The original is put back before the checks, so a failed expectation does not carry one row's
    // entry into the next.
    fs::remove_all(path("app"));
    fs::rename(path("pristine"), path("app"));
    if (r.packs) {
      EXPECT_EQ(result.exit_code, 0) << "row " << r.what << ": " << result.err;
      EXPECT_EQ(pack({"list", "out.block"}).out, r.expected) << "row " << r.what;
    } else {
      EXPECT_EQ(result.exit_code, 1) << "row " << r.what;
      EXPECT_NE(result.err.find("tavrin: " + r.expected), std::string::npos) << "row " << r.what << ": "
                                                                                 << result.err;
      EXPECT_EQ(read_whole_file(path("out.block")), "previous") << "row " << r.what;
    }
  }
}

TEST_F(PackCli, VerifyAndExtractCheckTheWholeBlock) {
  const std::string main_module(embedded_exec_module());
  write("app/main.dll", main_module);
  write("app/data/notes.txt", "notes");
  ASSERT_EQ(pack({"create", "-o", "good.block", "--main", "main.dll", "app"}).exit_code, 0);

  run_result verified = pack({"verify", "good.block"});
  EXPECT_EQ(verified.exit_code, 0) << verified.err;
  EXPECT_NE(verified.out.find("good.block: block file\n"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("content checksum verified"), std::string::npos) << verified.out;
  EXPECT_NE(verified.out.find("records: 2 files, " + std::to_string(main_module.size() + 5) +
                              " bytes; main module main.dll\n"),
            std::string::npos)
      << verified.out;

  run_result extracted = pack({"extract", "good.block", "tree"});
  EXPECT_EQ(extracted.exit_code, 0) << extracted.err;
  EXPECT_TRUE(read_whole_file(path("tree/main.dll")) == main_module);
  EXPECT_EQ(read_whole_file(path("tree/data/notes.txt")), "notes");
  run_result again = pack({"extract", "good.block", "tree"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("tree: the folder is not empty"), std::string::npos) << again.err;

  run_result main_only = pack({"extract", "--main-module", "good.block", "main"});
  EXPECT_EQ(main_only.exit_code, 0) << main_only.err;
  EXPECT_EQ(main_only.out, "main: wrote the main module main.dll\n");
  EXPECT_FALSE(fs::exists(path("main/data")));

  write("fake.dll", "MZmain");
  // A name that climbs out of DIR: nothing is written, not even DIR.
  std::string list;
  append_file_record(list, u"main.dll", "MZ");
  append_file_record(list, u"..\\escaped.txt", "x");
  append_end_record(list);
  write("climb.block", assemble_block(compress_record_list(list, {})));
  struct row {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<row> rows = {
      {{"verify", "climb.block"}, "error: climb.block: record 1 \"..\\escaped.txt\": has a '..' component"},
      {{"extract", "climb.block", "climbed"}, "error: climb.block: record 1 \"..\\escaped.txt\""},
      {{"list", "missing.block"}, "error: missing.block: cannot open: No such file or directory"},
      {{"verify", "fake.dll"}, "error: fake.dll: begins with \"MZ\", but its headers are not those of a Windows executable"},
  };
  for (const row &r : rows) {
    run_result result = pack(r.args);
    EXPECT_EQ(result.exit_code, 1) << "row " << r.args[1];
    EXPECT_NE(result.err.find("tavrin: " + r.err), std::string::npos) << "row " << r.args[1] << ": "
                                                                             << result.err;
  }
  EXPECT_FALSE(fs::exists(path("climbed")));
  EXPECT_FALSE(fs::exists(path("escaped.txt")));
}

// pack reports the listing's warnings once, not again after reading.
TEST_F(PackCli, PackPrintsEachWarningOnce) {
  write("app/main.dll", std::string(embedded_exec_module()));
  fs::create_directories(path("app/empty"));
  run_result packed = pack({"pack", "-q", "app", "main.dll", "app.exe"});
  EXPECT_EQ(packed.exit_code, 0) << packed.err;
  const std::string warning = "empty folder, not packed";
  std::size_t first = packed.err.find(warning);
  EXPECT_NE(first, std::string::npos) << packed.err;
  EXPECT_EQ(packed.err.find(warning, first + 1), std::string::npos) << packed.err;
}

// The image with the bytes at `offset` from its PE header replaced.
std::string with_pe_bytes(std::string image, std::size_t offset, const std::string &bytes) {
  std::size_t nt = static_cast<unsigned char>(image[0x3C]) | static_cast<unsigned char>(image[0x3D]) << 8;
  image.replace(nt + offset, bytes.size(), bytes);
  return image;
}

// verify checks what the launcher loads, in a block as it stands: the
// main module, and for an --exec block the program its record names.
TEST_F(PackCli, VerifyChecksTheMainModuleAndTheExecProgram) {
  const std::string dll(embedded_exec_module());
  const std::string program(embedded_console_stub());
  std::string no_run_code = dll;
  for (std::size_t at = no_run_code.find("run_code"); at != std::string::npos; at = no_run_code.find("run_code", at)) {
    no_run_code[at + 7] = 'X';
  }
  struct record {
    std::u16string name;
    std::string contents;
  };
  struct row {
    const char *what;
    std::vector<record> records;
    const char *message;  // empty: verified
  };
  const std::vector<row> rows = {
      {"a run_code DLL", {{u"main.dll", dll}}, ""},
      {"record 0 is text", {{u"main.dll", "not a dll"}, {u"data.txt", "x"}},
       "the main module (record 0) \"main.dll\" is not a Windows DLL (no valid PE headers)"},
      {"record 0 is a 32-bit DLL", {{u"main.dll", with_pe_bytes(dll, 4, std::string("\x4c\x01", 2))}},
       "the main module (record 0) \"main.dll\" is built for IMAGE_FILE_MACHINE_I386"},
      {"record 0 exports no run_code", {{u"main.dll", no_run_code}},
       "the main module (record 0) \"main.dll\" does not export run_code"},
      {"record 0 is a program", {{u"main.dll", program}}, "the main module (record 0) \"main.dll\" is a program, not a DLL"},
      {"--exec block", {{u"tavrin-exec.dll", dll}, {u"tavrin-exec.txt", "bin/app.exe\n-v\n"}, {u"bin\\app.exe", program}},
       ""},
      {"--exec block, the program named in another case",
       {{u"tavrin-exec.dll", dll}, {u"tavrin-exec.txt", "BIN\\App.exe\r\n"}, {u"bin\\app.exe", program}}, ""},
      {"--exec block without a program record", {{u"tavrin-exec.dll", dll}, {u"bin\\app.exe", program}},
       "the main module \"tavrin-exec.dll\" runs the program that tavrin-exec.txt names, but the block holds no "
       "tavrin-exec.txt"},
      {"--exec block, the program record without a line",
       {{u"tavrin-exec.dll", dll}, {u"tavrin-exec.txt", "bin/app.exe"}, {u"bin\\app.exe", program}},
       "record 1 \"tavrin-exec.txt\": its first line is not a program path"},
      {"--exec block, the program missing", {{u"tavrin-exec.dll", dll}, {u"tavrin-exec.txt", "bin/app.exe\n"}},
       "tavrin-exec.txt names the program \"bin\\app.exe\", which the block does not hold"},
      {"--exec block, the program is text",
       {{u"tavrin-exec.dll", dll}, {u"tavrin-exec.txt", "app.exe\n"}, {u"app.exe", "not a program"}},
       "the program (record 2) \"app.exe\" is not an x86-64 Windows executable (not a Windows executable: no valid "
       "PE headers)"},
      {"--exec block, the program is a DLL",
       {{u"tavrin-exec.dll", dll}, {u"tavrin-exec.txt", "app.exe\n"}, {u"app.exe", dll}},
       "the program (record 2) \"app.exe\" is not an x86-64 Windows executable (a DLL, not a program)"},
  };
  for (const row &r : rows) {
    std::string list;
    for (const record &rec : r.records) append_file_record(list, rec.name, rec.contents);
    append_end_record(list);
    write("crafted.block", assemble_block(compress_record_list(list, {})));
    run_result verified = pack({"verify", "crafted.block"});
    if (std::string(r.message).empty()) {
      EXPECT_EQ(verified.exit_code, 0) << "row " << r.what << ": " << verified.err;
      EXPECT_NE(verified.out.find("\nverified: "), std::string::npos) << "row " << r.what << ": " << verified.out;
      continue;
    }
    EXPECT_EQ(verified.exit_code, 1) << "row " << r.what;
    EXPECT_EQ(verified.out, "") << "row " << r.what;
    EXPECT_NE(verified.err.find("tavrin: error: crafted.block: " + std::string(r.message)), std::string::npos)
        << "row " << r.what << ": " << verified.err;
    // tavrin exe --check-all refuses the same block; the default check
    // looks at the main module only.
    run_result checked = pack({"exe", "--check-all", "crafted.block", "out.exe"});
    EXPECT_EQ(checked.exit_code, 1) << "row " << r.what << ": " << checked.err;
    EXPECT_FALSE(fs::exists(path("out.exe"))) << "row " << r.what;
  }
}

// The names in `folder`, sorted; "-" when it does not exist.
std::vector<std::string> list_folder(const std::string &folder) {
  std::vector<std::string> names;
  if (!fs::exists(fs::symlink_status(folder))) return {"-"};
  for (const auto &entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// extract is all or nothing: a failure part-way leaves DIR as it was
// (missing, or empty) and nothing beside it; DIR given as a link is refused.
TEST_F(PackCli, ExtractWritesTheWholeTreeOrNothing) {
  const std::string long_component(255, 'e');
  std::u16string too_long = u"data\\";
  for (int i = 0; i < 255; ++i) too_long += u'\u00e9';  // 255 units, 510 bytes: past NAME_MAX in UTF-8
  struct row {
    const char *what;
    std::vector<std::u16string> names;  // after main.dll and data\a.txt
    const char *dir;                    // "missing", "empty" or "link" (to an empty folder)
    std::string err;
  };
  const std::vector<row> rows = {
      {"a name too long for the host", {too_long}, "missing", "File name too long"},
      {"a name too long, into an empty DIR", {too_long}, "empty", "File name too long"},
      {"names that differ only in lone surrogates", {u"x\xD800.txt", u"x\xD801.txt"}, "missing",
       "record 2 \"x<U+D800>.txt\": an unpaired surrogate"},
      {"DIR a link to an empty folder", {u"b.txt"}, "link", "out: is a symbolic link; extract follows no link"},
  };
  for (const row &r : rows) {
    std::string list;
    append_file_record(list, u"main.dll", "MZ");
    append_file_record(list, u"data\\a.txt", "a");
    for (const std::u16string &name : r.names) append_file_record(list, name, "n");
    append_end_record(list);
    fs::remove_all(path("x"));
    write("x/fail.block", assemble_block(compress_record_list(list, {})));
    std::string dir_kind = r.dir;
    if (dir_kind == "empty") fs::create_directory(path("x/out"));
    if (dir_kind == "link") {
      fs::create_directory(path("x/elsewhere"));
      fs::create_directory_symlink("elsewhere", path("x/out"));
    }
    std::vector<std::string> before = list_folder(path("x"));
    run_result result = pack({"extract", "x/fail.block", "x/out"});
    EXPECT_EQ(result.exit_code, 1) << "row " << r.what;
    EXPECT_NE(result.err.find(r.err), std::string::npos) << "row " << r.what << ": " << result.err;
    EXPECT_EQ(list_folder(path("x")), before) << "row " << r.what;
    EXPECT_EQ(list_folder(path(dir_kind == "link" ? "x/elsewhere" : "x/out")),
              dir_kind == "missing" ? std::vector<std::string>{"-"} : std::vector<std::string>{})
        << "row " << r.what;
  }

  // A full disk: a file system of 1 MiB, mounted in a namespace of the
  // test's own, and a block of 3 MiB.
  std::string list;
  append_file_record(list, u"main.dll", "MZ");
  append_file_record(list, u"data\\a.txt", "a");
  append_file_record(list, u"data\\big.bin", std::string(3u << 20, 'b'));
  append_end_record(list);
  write("full.block", assemble_block(compress_record_list(list, {})));
  fs::create_directories(path("small"));
  std::string command = "cd '" + dir_ + "' && unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs small 2>/dev/null || exit 125; '" +
                        TAVRIN_PACK_PATH + "' extract full.block small/out 2>.err; echo $? >.status; ls -A small >.left'";
  int status = std::system(command.c_str());
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "no mount namespace here (unshare -m needs root)";
  EXPECT_EQ(read_whole_file(path(".status")), "1\n");
  EXPECT_NE(read_whole_file(path(".err")).find("No space left on device"), std::string::npos)
      << read_whole_file(path(".err"));
  EXPECT_EQ(read_whole_file(path(".left")), "");

  // Into an empty folder that works: the tree, and nothing beside it.
  fs::create_directory(path("into"));
  ASSERT_EQ(pack({"extract", "full.block", "into/out/"}).exit_code, 0);
  EXPECT_EQ(list_folder(path("into")), std::vector<std::string>{"out"});
  EXPECT_EQ(list_folder(path("into/out")), (std::vector<std::string>{"data", "main.dll"}));
  EXPECT_EQ(fs::file_size(path("into/out/data/big.bin")), 3u << 20);
}

// A signal that ends extract part-way leaves neither DIR nor the folder it
// was being written in. The signal is sent as soon as that folder shows.
TEST_F(PackCli, AnInterruptedExtractLeavesNothing) {
  std::string list;
  append_file_record(list, u"main.dll", "MZ");
  for (char16_t i = 0; i < 64; ++i) {
    std::u16string name = u"data\\part";
    name += static_cast<char16_t>(u'A' + i % 26);
    name += static_cast<char16_t>(u'a' + i / 26);
    append_file_record(list, name, std::string(1u << 20, static_cast<char>(i)));
  }
  append_end_record(list);
  write("big.block", assemble_block(compress_record_list(list, {})));
  for (int signal_number : {SIGQUIT, SIGTERM, SIGPIPE}) {
    std::string what = std::string("signal ") + ::strsignal(signal_number);
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      fs::remove_all(path("x"));
      fs::create_directory(path("x"));
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::chdir(dir_.c_str()) != 0) ::_exit(127);
        struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(TAVRIN_PACK_PATH, TAVRIN_PACK_PATH, "extract", "big.block", "x/out", static_cast<char *>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      bool ended = false;
      bool saw_staging = false;
      for (int poll = 0; poll < 600000 && !ended && !saw_staging; ++poll) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        for (const auto &entry : fs::directory_iterator(path("x"))) {
          if (entry.path().filename().string().rfind("out.tmp-", 0) == 0) saw_staging = true;
        }
        if (!ended && !saw_staging) ::usleep(100);
      }
      if (!ended) {
        ::kill(child, signal_number);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
      }
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal_number) << what;
        EXPECT_EQ(list_folder(path("x")), std::vector<std::string>{}) << what;
        interrupted = true;
      } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << what;
        EXPECT_EQ(list_folder(path("x")), std::vector<std::string>{"out"}) << what;
      }
    }
    EXPECT_TRUE(interrupted) << what << ": never caught while writing";
  }
}

// Names equal but for case, by the table compiled into tavrin: the same
// answer whatever the host's locales, also with none installed.
TEST_F(PackCli, NamesEqualButForCaseAreRefusedWithoutLocales) {
  struct row {
    const char *a;
    const char *b;
    bool same_file;
  };
  const std::vector<row> rows = {
      {"\xc3\xa9.txt", "\xc3\x89.txt", true},                   // é É
      {"\xc3\xbf", "\xc5\xb8", true},                           // ÿ Ÿ
      {"\xcf\x83", "\xcf\x82", true},                           // σ ς (both Σ)
      {"\xc7\x86", "\xc7\x85", true},                           // ǆ ǅ (both Ǆ)
      {"\xc2\xb5", "\xce\x9c", true},                           // µ Μ
      {"\xd0\xb6.dat", "\xd0\x96.DAT", true},                   // ж Ж
      {"\xef\xbd\x81", "\xef\xbc\xa1", true},                   // ａ Ａ (fullwidth)
      {"\xc3\x9f", "\xe1\xba\x9e", false},                      // ß ẞ: ß has no one-character upper case
      {"k", "\xe2\x84\xaa", false},                             // k and the Kelvin sign
      {"i", "\xc4\xb0", false},                                 // i İ
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", false},          // Deseret, beyond the BMP: compared as is
  };
  write("main.dll", "MZ");
  write("one.txt", "1");
  write("two.txt", "2");
  bool without_locales_ran = false;
  for (bool no_locales : {false, true}) {
    for (const row &r : rows) {
      std::string what = std::string(r.a) + " / " + r.b + (no_locales ? " (no locales)" : "");
      fs::remove(path("case.block"));
      run_result result = pack({"create", "-q", "-o", "case.block", "main.dll", std::string(r.a) + "=one.txt",
                                std::string(r.b) + "=two.txt"},
                               no_locales);
      if (result.exit_code == 125) break;
      without_locales_ran = without_locales_ran || no_locales;
      EXPECT_EQ(result.exit_code, r.same_file ? 1 : 0) << "row " << what << ": " << result.err;
      EXPECT_EQ(result.err.find("differs only in case") != std::string::npos, r.same_file) << "row " << what;
      EXPECT_EQ(fs::exists(path("case.block")), !r.same_file) << "row " << what;
    }
  }
  if (!without_locales_ran) GTEST_SKIP() << "no mount namespace here (unshare -m needs root)";
}

// Names reach the terminal escaped: a name cannot retitle or clear it, nor
// forge a line of a listing. Each row is the main module of a crafted
// block, so list, verify and extract each print it.
TEST_F(PackCli, NamesAreEscapedInListingsAndMessages) {
  struct row {
    std::u16string name;
    std::string shown;
    bool valid;  // a name that verify accepts
  };
  const std::vector<row> rows = {
      {u"title\x1b]0;owned\x07.dll", "title<U+001B>]0;owned<U+0007>.dll", false},
      {u"clear\x1b[2J\x1b[H.dll", "clear<U+001B>[2J<U+001B>[H.dll", false},
      {u"a.dll\n999999\tsetup.exe", "a.dll<U+000A>999999<U+0009>setup.exe", false},
      {u"cr\r.dll", "cr<U+000D>.dll", false},
      {u"del\x7f.dll", "del<U+007F>.dll", true},
      {u"csi\x9b" u"2J.dll", "csi<U+009B>2J.dll", true},
      {u"nel\x85.dll", "nel<U+0085>.dll", true},
      {u"line\u2028break.dll", "line<U+2028>break.dll", true},
      {u"ab\u202Ellc.dll", "ab<U+202E>llc.dll", true},
      {u"lone\xD800.dll", "lone<U+D800>.dll", true},
      {u"\xDC00tail.dll", "<U+DC00>tail.dll", true},
      {u"pair\xD83D\xDE00.dll", "pair\xf0\x9f\x98\x80.dll", true},
      {u"less<U+0041>.dll", "less<U+003C>U+0041>.dll", false},
      {u"bin\\sub\\d\u00e9j\u00e0 vu \u65e5\u672c.dll", "bin\\sub\\d\xc3\xa9j\xc3\xa0 vu \xe6\x97\xa5\xe6\x9c\xac.dll", true},
  };
  for (const row &r : rows) {
    std::string list;
    append_file_record(list, r.name, "MZ");
    append_file_record(list, u"other.txt", "x");
    append_end_record(list);
    write("names.block", assemble_block(compress_record_list(list, {})));
    fs::remove_all(path("names-out"));

    run_result listed = pack({"list", "names.block"});
    EXPECT_EQ(listed.exit_code, 0) << "row " << r.shown << ": " << listed.err;
    EXPECT_EQ(listed.out, "2\t" + r.shown + "\n1\tother.txt\n") << "row " << r.shown;
    run_result verified = pack({"verify", "names.block"});
    run_result extracted = pack({"extract", "--main-module", "names.block", "names-out"});
    for (const run_result *result : {&verified, &extracted}) {
      std::string said = result->out + result->err;
      EXPECT_NE(said.find(r.valid ? r.shown : "\"" + r.shown + "\""), std::string::npos)
          << "row " << r.shown << ": " << said;
      for (char c : said) {
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << "row " << r.shown << ": " << said;
      }
    }
  }

  // A file of the folder whose name Windows cannot hold: refused, named
  // escaped.
  write("app/main.dll", "MZ");
  write("app/evil\x1b]0;t\x07.txt", "x");
  run_result refused = pack({"create", "-o", "out.block", "--main", "main.dll", "app"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("tavrin: error: app/evil<U+001B>]0;t<U+0007>.txt: "), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find('\x1b'), std::string::npos) << refused.err;
}

// SIGTERM or SIGINT while the block is being written: the previous block
// stays, and no temporary file. The signal is sent as soon as the temporary
// file shows; a run that finished first must have written the whole block.
TEST_F(PackCli, AnInterruptedRunLeavesThePreviousBlock) {
  std::string noise(48u << 20, '\0');
  // A xorshift generator must start from a nonzero value, since zero would only ever give zero.
  // Its noise hardly compresses, so the block is about as large as the input and takes a while to
  // write.
  std::uint32_t x = 2463534242u;
  for (char &byte : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }
  write("main.dll", noise);
  int interrupted_while_writing = 0;
  for (int signal_number : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
    write("out.block", "previous");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child leaves through _exit, so it never runs the test program's exit handlers or
      // flushes its buffers a second time. Code 127 fails the exit code check below, so a failed
      // start cannot pass for a finished run.
      if (::chdir(dir_.c_str()) != 0) ::_exit(127);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execl(TAVRIN_PACK_PATH, TAVRIN_PACK_PATH, "create", "-o", "out.block", "--level", "1", "main.dll",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
    // Waits (at most a generous while) for the temporary file or the end.
    int status = 0;
    bool ended = false;
    bool saw_temporary = false;
    // 600000 polls with 100 microseconds of sleep in each make at least 60 seconds before the loop
    // gives up.
    for (int poll = 0; poll < 600000 && !ended && !saw_temporary; ++poll) {
      // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, which
      // also reaps it and fills status.
      ended = ::waitpid(child, &status, WNOHANG) == child;
      for (const auto &entry : fs::directory_iterator(dir_)) {
        if (entry.path().filename().string().rfind("out.block.tmp-", 0) == 0) saw_temporary = true;
      }
      if (!ended && !saw_temporary) ::usleep(100);
    }
    // A reaped child must be neither signalled nor waited for again, as its pid may already belong
    // to another process. When the polls run out, the signal is sent all the same.
    if (!ended) {
      ::kill(child, signal_number);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    std::string what = std::string("signal ") + ::strsignal(signal_number);
    // The tool must die of the signal itself rather than exit with a code, so that its caller can
    // see the interruption.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), signal_number) << what;
      EXPECT_EQ(read_whole_file(path("out.block")), "previous") << what;
      ++interrupted_while_writing;
    } else {
      // The signal may come too late, after the block is in place. The run then counts as
      // finished, and its block must hold the full 50331648 bytes of main.dll.
      ASSERT_TRUE(WIFEXITED(status)) << what;
      EXPECT_EQ(WEXITSTATUS(status), 0) << what;
      EXPECT_EQ(read_block(read_whole_file(path("out.block"))).front().contents.size(), noise.size()) << what;
    }
    for (const auto &entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << what << ": " << entry.path();
    }
  }
  // Writing and flushing 48 MiB leaves time to be caught at least once.
  EXPECT_GT(interrupted_while_writing, 0);
}

// Every signal that ends tavrin while it writes the launcher: the previous
// OUT.exe stays, and nothing else is left beside it. The signal is sent as
// soon as the temporary file shows; each row is tried until it was caught
// while writing (a run that finished first must have written the whole
// launcher).
TEST_F(PackCli, EveryEndingSignalWhilePackingLeavesThePreviousLauncher) {
  std::string noise(48u << 20, '\0');
  std::uint32_t x = 2463534242u;
  for (char &byte : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }
  write("app/noise.bin", noise);
  write("app/prog.exe", read_whole_file(TAVRIN_CONSOLE_STUB_PATH));
  for (int signal_number : {SIGQUIT, SIGHUP, SIGINT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ}) {
    std::string what = std::string("signal ") + ::strsignal(signal_number);
    bool interrupted_while_writing = false;
    for (int attempt = 0; attempt < 5 && !interrupted_while_writing; ++attempt) {
      write("out.exe", "previous");
      pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        if (::chdir(dir_.c_str()) != 0) ::_exit(127);
        struct rlimit no_core {};
        ::setrlimit(RLIMIT_CORE, &no_core);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(TAVRIN_PACK_PATH, TAVRIN_PACK_PATH, "pack", "-q", "--level", "1", "--exec", "prog.exe", "app",
                "out.exe", static_cast<char *>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      bool ended = false;
      bool saw_temporary = false;
      for (int poll = 0; poll < 600000 && !ended && !saw_temporary; ++poll) {
        ended = ::waitpid(child, &status, WNOHANG) == child;
        for (const auto &entry : fs::directory_iterator(dir_)) {
          if (entry.path().filename().string().rfind("out.exe.tmp-", 0) == 0) saw_temporary = true;
        }
        if (!ended && !saw_temporary) ::usleep(100);
      }
      if (!ended) {
        ::kill(child, signal_number);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
      }
      if (WIFSIGNALED(status)) {
        EXPECT_EQ(WTERMSIG(status), signal_number) << what;
        EXPECT_EQ(read_whole_file(path("out.exe")), "previous") << what;
        interrupted_while_writing = true;
      } else {
        ASSERT_TRUE(WIFEXITED(status)) << what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << what;
        EXPECT_GT(read_whole_file(path("out.exe")).size(), noise.size()) << what;
      }
      std::vector<std::string> left;
      for (const auto &entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename().string());
      std::sort(left.begin(), left.end());
      EXPECT_EQ(left, (std::vector<std::string>{"app", "out.exe"})) << what;
      for (const std::string &name : left) {
        if (name != "app" && name != "out.exe") fs::remove_all(path(name));  // keeps the rows apart
      }
    }
    EXPECT_TRUE(interrupted_while_writing) << what << ": never caught while writing";
  }
}

}  // namespace
