// tavrin.exe and tavrin-icon.exe, the Windows builds of the tool and the
// icon tool, run under Wine: folders named by Windows paths (drive letter,
// backslashes, blanks, accents and CJK characters), the same block and
// the same launcher as the Linux build makes of the same folder (with
// tavrin exe and in one step with tavrin pack), the same refusals with the
// same messages, and no partial output. The Linux programs run on the same
// folders through Wine's host program start.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "packer/block/block_reader.h"
#include "packer/block/block_writer.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

// Wine shows the host's root as drive Z:.
std::wstring windows_path_of_host_file(const std::string &unix_path) {
  std::wstring path = L"Z:" + widen(unix_path);
  for (wchar_t &c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

const std::wstring WINDOWS_PACK = windows_path_of_host_file(TAVRIN_WINDOWS_PACK_PATH);
const std::wstring WINDOWS_ICON = windows_path_of_host_file(TAVRIN_WINDOWS_ICON_PATH);

// Generous limits: CI's two cores under Wine are slow and noisy.
constexpr DWORD RUN_LIMIT_MS = 300000;
constexpr DWORD STATUS_CONTROL_C_EXIT_CODE = 0xC000013A;

tool_result run_windows_tool(const std::wstring &program, const std::vector<std::wstring> &args,
                             const std::wstring &current_directory = L"") {
  process_options options;
  options.application = program;
  options.command_line = make_command_line(program, args);
  options.current_directory = current_directory;
  options.timeout_ms = RUN_LIMIT_MS;
  process_result result = run_process(options);
  EXPECT_FALSE(result.timed_out) << narrow(options.command_line);
  return {result.exit_code, result.out, result.err};
}

// Runs a Linux program in `scratch` (a Windows folder of its own), with
// the test's environment.
tool_result run_linux_tool(const std::string &program, const std::vector<std::string> &args,
                           const std::wstring &scratch) {
  return run_linux_program(scratch, scratch, program, args, /*bare_environment=*/false);
}

// The verb and its options, the same for the Windows and the Linux program.
void begin_both_commands(const std::string &verb, const std::vector<std::string> &options,
                         std::vector<std::wstring> &windows_args, std::vector<std::string> &linux_args) {
  windows_args = {widen(verb)};
  linux_args = {verb};
  for (const std::string &option : options) {
    windows_args.push_back(widen(option));
    linux_args.push_back(option);
  }
}

// The path with every link resolved, as the packer names link targets.
std::wstring resolve_windows_path(const std::wstring &path) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  wchar_t resolved[4096];
  DWORD n = handle == INVALID_HANDLE_VALUE ? 0 : GetFinalPathNameByHandleW(handle, resolved, 4096, 0);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  std::wstring text(resolved, n < 4096 ? n : 0);
  return text.rfind(L"\\\\?\\", 0) == 0 ? text.substr(4) : text;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::wstring with_forward_slashes(std::wstring path) {
  for (wchar_t &c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}

std::vector<std::wstring> temporary_files_in(const std::wstring &folder) {
  std::vector<std::wstring> found;
  for (const std::wstring &entry : list_tree(folder)) {
    if (entry.find(L".tmp-") != std::wstring::npos) found.push_back(entry);
  }
  return found;
}

// A folder of the tests' own: the application folder (blanks, accents, CJK
// characters, a character outside the BMP, a folder two levels deep, an
// empty file, a link to a folder inside it) and a scratch folder for the
// Linux runs.
// A refusal both builds must give alike: the arguments after the verb and
// the message, with {DIR} for the tests' folder and {/} for the separator.
struct refusal_row {
  const char *what;
  std::vector<std::string> args;
  std::string message;
};

class PackWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_dir(L"pack-windows");
    app_ = dir_ + L"\\Données d'été";
    scratch_ = dir_ + L"\\scratch";
    for (const std::wstring &folder : {app_, app_ + L"\\sous dossier", app_ + L"\\sous dossier\\漢字フォルダ", scratch_,
                                       dir_ + L"\\sortie é"}) {
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << narrow(folder);
    }
    write_file(app_ + L"\\main.dll", "MZ main");
    write_file(app_ + L"\\fichier é.txt", "\xc3\xa9\n");
    write_file(app_ + L"\\read me.txt", "blank\n");
    write_file(app_ + L"\\sous dossier\\漢字かな.txt", "\xe6\xbc\xa2\xe5\xad\x97\n");
    write_file(app_ + L"\\sous dossier\\漢字フォルダ\\vide.bin", "");
    write_file(app_ + L"\\\U0001F600.txt", "smile");
    ASSERT_TRUE(make_unix_link(app_ + L"\\sous dossier", app_ + L"\\lien dossier"));
  }
  void TearDown() override { remove_tree(dir_); }

  // The block the Linux build makes of the application folder.
  std::string pack_on_linux(const std::vector<std::string> &options = {}) {
    std::vector<std::string> args = {"create", "-q", "-o", unix_path(scratch_) + "/linux.block", "--main", "main.dll"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(unix_path(app_));
    tool_result result = run_linux_tool(TAVRIN_HOST_PACK_PATH, args, scratch_);
    EXPECT_EQ(result.exit_code, 0u) << describe(result);
    std::string block = read_file(scratch_ + L"\\linux.block");
    DeleteFileW((scratch_ + L"\\linux.block").c_str());
    return block;
  }

  // Runs VERB with each row's arguments on both builds: each refuses with
  // exit code 1 and the row's message (its {DIR} and {/} for the host),
  // leaves out.exe as it was and no temporary file.
  void expect_refusals_alike(const std::string &verb, const std::vector<refusal_row> &rows) {
    auto on_host = [](const std::string &text, const std::string &dir, const std::string &sep) {
      return replace_all(replace_all(text, "{DIR}", dir), "{/}", sep);
    };
    const std::string windows_dir = narrow(dir_);
    const std::string linux_dir = unix_path(dir_);
    for (const refusal_row &r : rows) {
      std::vector<std::wstring> windows_args = {widen(verb)};
      std::vector<std::string> linux_args = {verb};
      for (const std::string &arg : r.args) {
        windows_args.push_back(widen(on_host(arg, windows_dir, "\\")));
        linux_args.push_back(on_host(arg, linux_dir, "/"));
      }
      write_file(dir_ + L"\\out.exe", "previous");
      tool_result on_windows = run_windows_tool(WINDOWS_PACK, windows_args);
      tool_result on_linux = run_linux_tool(TAVRIN_HOST_PACK_PATH, linux_args, scratch_);
      EXPECT_EQ(on_windows.exit_code, 1u) << "row " << r.what << ": " << describe(on_windows);
      EXPECT_EQ(on_windows.err, on_host(r.message, windows_dir, "\\")) << "row " << r.what;
      EXPECT_EQ(on_linux.exit_code, 1u) << "row " << r.what << ": " << describe(on_linux);
      EXPECT_EQ(on_linux.err, on_host(r.message, linux_dir, "/")) << "row " << r.what;
      EXPECT_EQ(read_file(dir_ + L"\\out.exe"), "previous") << "row " << r.what;
      EXPECT_EQ(temporary_files_in(dir_), std::vector<std::wstring>()) << "row " << r.what;
    }
  }

  // The launcher the Windows program wrote at on_windows is the Linux
  // program's (scratch_\linux.exe) byte for byte, and no temporary file is
  // left in dir_.
  void expect_same_launchers(const std::wstring &on_windows, const std::string &what) {
    std::string windows_image = read_file(on_windows);
    EXPECT_FALSE(windows_image.empty()) << "row " << what;
    EXPECT_TRUE(windows_image == read_file(scratch_ + L"\\linux.exe"))
        << "row " << what << ": the launcher differs from the Linux build's";
    EXPECT_EQ(temporary_files_in(dir_), std::vector<std::wstring>()) << "row " << what;
  }

  std::wstring dir_;
  std::wstring app_;
  std::wstring scratch_;
};

// UTF-8: main module first, the rest in UTF-16 order, '\' between folders;
// the link inside the folder is packed as a copy of what it points to.
const char EXPECTED_LIST[] =
    "7\tmain.dll\n"
    "3\tfichier \xc3\xa9.txt\n"
    "7\tlien dossier\\\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa.txt\n"
    "0\tlien dossier\\\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80\\vide.bin\n"
    "6\tread me.txt\n"
    "7\tsous dossier\\\xe6\xbc\xa2\xe5\xad\x97\xe3\x81\x8b\xe3\x81\xaa.txt\n"
    "0\tsous dossier\\\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x95\xe3\x82\xa9\xe3\x83\xab\xe3\x83\x80\\vide.bin\n"
    "5\t\xf0\x9f\x98\x80.txt\n";

TEST_F(PackWindows, AFolderNamedByAWindowsPathGivesTheLinuxBuildsBlock) {
  std::string linux_block = pack_on_linux();
  ASSERT_FALSE(linux_block.empty());
  struct row {
    const char *what;
    std::wstring input;
    std::wstring current_directory;
  };
  const row rows[] = {
      {"drive letter and backslashes", app_, L""},
      {"a trailing backslash", app_ + L"\\", L""},
      {"forward slashes", with_forward_slashes(app_), L""},
      {"relative to the current folder", L"Données d'été", dir_},
  };
  for (const row &r : rows) {
    std::wstring output = dir_ + L"\\sortie é\\app.block";
    DeleteFileW(output.c_str());
    tool_result result =
        run_windows_tool(WINDOWS_PACK, {L"create", L"-o", output, L"--main", L"main.dll", r.input}, r.current_directory);
    EXPECT_EQ(result.exit_code, 0u) << "row " << r.what << ": " << describe(result);
    EXPECT_EQ(result.err, "") << "row " << r.what;
    EXPECT_EQ(result.out.rfind(narrow(output) + ": 8 files, ", 0), 0u) << "row " << r.what << ": " << result.out;
    EXPECT_TRUE(path_exists(output) && read_file(output) == linux_block)
        << "row " << r.what << ": the block differs from the Linux build's";
  }
}

TEST_F(PackWindows, ListVerifyAndExtractTakeWindowsPaths) {
  std::wstring block = dir_ + L"\\sortie é\\app.block";
  tool_result created = run_windows_tool(WINDOWS_PACK, {L"create", L"-q", L"-o", block, L"--main", L"main.dll", app_});
  ASSERT_EQ(created.exit_code, 0u) << describe(created);
  EXPECT_EQ(created.out, "");

  tool_result listed = run_windows_tool(WINDOWS_PACK, {L"list", block});
  EXPECT_EQ(listed.exit_code, 0u) << describe(listed);
  EXPECT_EQ(listed.out, EXPECTED_LIST);

  // The folder's main.dll is no DLL: verify decodes the whole block, then
  // refuses its main module, naming the block by its Windows path.
  tool_result verified = run_windows_tool(WINDOWS_PACK, {L"verify", block});
  EXPECT_EQ(verified.exit_code, 1u) << describe(verified);
  EXPECT_EQ(verified.err, "tavrin: error: " + narrow(block) +
                              ": the main module (record 0) \"main.dll\" is not a Windows DLL (no valid PE headers)\n");

  std::wstring tree = dir_ + L"\\extrait é";
  tool_result extracted = run_windows_tool(WINDOWS_PACK, {L"extract", block, tree});
  EXPECT_EQ(extracted.exit_code, 0u) << describe(extracted);
  EXPECT_EQ(extracted.out, narrow(tree) + ": wrote 8 files, 35 bytes\n");
  std::vector<std::wstring> expected_tree = {
      L"fichier é.txt", L"lien dossier\\", L"lien dossier\\漢字かな.txt", L"lien dossier\\漢字フォルダ\\",
      L"lien dossier\\漢字フォルダ\\vide.bin", L"main.dll", L"read me.txt", L"sous dossier\\",
      L"sous dossier\\漢字かな.txt", L"sous dossier\\漢字フォルダ\\", L"sous dossier\\漢字フォルダ\\vide.bin",
      L"\U0001F600.txt"};
  std::sort(expected_tree.begin(), expected_tree.end());
  EXPECT_EQ(list_tree(tree), expected_tree);
  EXPECT_EQ(read_file(tree + L"\\lien dossier\\漢字かな.txt"), "\xe6\xbc\xa2\xe5\xad\x97\n");
  EXPECT_EQ(read_file(tree + L"\\\U0001F600.txt"), "smile");

  tool_result again = run_windows_tool(WINDOWS_PACK, {L"extract", block, tree});
  EXPECT_EQ(again.exit_code, 1u);
  EXPECT_EQ(again.err, "tavrin: error: " + narrow(tree) +
                           ": the folder is not empty; extract writes into a new or empty folder\n");
}

// extract on Windows is all or nothing too: a failure part-way leaves DIR
// as it was (missing, or empty) and nothing beside it; a DIR that is a link
// is refused; an empty DIR is replaced by the whole tree.
TEST_F(PackWindows, ExtractWritesTheWholeTreeOrNothing) {
  std::u16string too_long = u"data\\";
  for (int i = 0; i < 255; ++i) too_long += u'\u00e9';  // 510 bytes in the host's UTF-8 file name
  struct row {
    const char *what;
    std::vector<std::u16string> names;  // after main.dll and data\a.txt
    const char *dir;                    // "missing", "empty" or "link" (to an empty folder)
    std::string err;
  };
  const std::vector<row> rows = {
      {"names that differ only in lone surrogates", {u"x\xD800.txt", u"x\xD801.txt"}, "missing",
       "record 2 \"x<U+D800>.txt\": an unpaired surrogate"},
      {"a name too long for the host", {too_long}, "missing", "cannot create the file"},
      {"a name too long, into an empty DIR", {too_long}, "empty", "cannot create the file"},
      {"DIR a link to an empty folder", {u"b.txt"}, "link", "sortie: is a symbolic link; extract follows no link"},
  };
  int index = 0;
  for (const row &r : rows) {
    // A folder per row: Wine cannot remove a Unix folder link.
    std::wstring x = dir_ + L"\\x" + std::to_wstring(index++);
    std::string list;
    append_file_record(list, u"main.dll", "MZ");
    append_file_record(list, u"data\\a.txt", "a");
    for (const std::u16string &name : r.names) append_file_record(list, name, "n");
    append_end_record(list);
    ASSERT_TRUE(CreateDirectoryW(x.c_str(), nullptr)) << "row " << r.what;
    write_file(x + L"\\fail.block", assemble_block(compress_record_list(list, {})));
    std::string dir_kind = r.dir;
    std::wstring inside = dir_kind == "link" ? x + L"\\ailleurs" : x + L"\\sortie";
    if (dir_kind != "missing") {
      ASSERT_TRUE(CreateDirectoryW(inside.c_str(), nullptr)) << "row " << r.what;
    }
    if (dir_kind == "link") {
      ASSERT_TRUE(make_unix_link(inside, x + L"\\sortie")) << "row " << r.what;
    }
    std::vector<std::wstring> before = list_tree(x);
    tool_result result = run_windows_tool(WINDOWS_PACK, {L"extract", x + L"\\fail.block", x + L"\\sortie"});
    EXPECT_EQ(result.exit_code, 1u) << "row " << r.what << ": " << describe(result);
    EXPECT_NE(result.err.find(r.err), std::string::npos) << "row " << r.what << ": " << describe(result);
    EXPECT_EQ(list_tree(x), before) << "row " << r.what;
  }

  std::wstring x = dir_ + L"\\y";
  ASSERT_TRUE(CreateDirectoryW(x.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((x + L"\\sortie").c_str(), nullptr));
  std::string list;
  append_file_record(list, u"main.dll", "MZ");
  append_file_record(list, u"data\\a.txt", "a");
  append_end_record(list);
  write_file(x + L"\\good.block", assemble_block(compress_record_list(list, {})));
  tool_result extracted = run_windows_tool(WINDOWS_PACK, {L"extract", x + L"\\good.block", x + L"\\sortie"});
  EXPECT_EQ(extracted.exit_code, 0u) << describe(extracted);
  EXPECT_EQ(list_tree(x), (std::vector<std::wstring>{L"good.block", L"sortie\\", L"sortie\\data\\",
                                                     L"sortie\\data\\a.txt", L"sortie\\main.dll"}));
}

// A launcher's block is found through its PE section table, on Windows as
// on Linux.
TEST_F(PackWindows, ListOfALauncherMatchesTheLinuxBuild) {
  std::wstring launcher = fixture_path(L"resources_default.exe");
  tool_result on_windows = run_windows_tool(WINDOWS_PACK, {L"list", launcher});
  tool_result on_linux = run_linux_tool(TAVRIN_HOST_PACK_PATH, {"list", unix_path(launcher)}, scratch_);
  EXPECT_EQ(on_windows.exit_code, 0u) << describe(on_windows);
  EXPECT_EQ(on_windows.out, "1\tmain.dll\n");
  EXPECT_EQ(on_windows.out, on_linux.out);
  // Its main.dll is one byte: verify finds the block and refuses it, as
  // the Linux build does.
  tool_result verified = run_windows_tool(WINDOWS_PACK, {L"verify", launcher});
  tool_result verified_on_linux = run_linux_tool(TAVRIN_HOST_PACK_PATH, {"verify", unix_path(launcher)}, scratch_);
  EXPECT_EQ(verified.exit_code, 1u) << describe(verified);
  EXPECT_NE(verified.err.find(": the main module (record 0) \"main.dll\" is not a Windows DLL"), std::string::npos)
      << verified.err;
  EXPECT_EQ(verified_on_linux.exit_code, 1u) << describe(verified_on_linux);
}

// Each refusal: exit status 1, the Linux build's message with the paths of
// the host, the previous output untouched and no temporary file. {DIR} is
// the tests' folder as given, {REAL} the same resolved, {/} the separator.
TEST_F(PackWindows, RefusalsReadAsOnLinuxAndLeaveNoOutput) {
  std::wstring outside = dir_ + L"\\ailleurs";
  std::wstring linked = dir_ + L"\\avec lien";
  std::wstring round = dir_ + L"\\en rond";
  for (const std::wstring &folder : {outside, linked, round}) ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  write_file(outside + L"\\dehors.txt", "outside");
  write_file(linked + L"\\main.dll", "MZ");
  write_file(round + L"\\main.dll", "MZ");
  ASSERT_TRUE(make_unix_link(outside, linked + L"\\dehors"));
  ASSERT_TRUE(make_unix_link(round, round + L"\\encore"));

  const std::string resolved_on_linux = [&] {
    tool_result result = run_linux_tool("/usr/bin/realpath", {unix_path(dir_)}, scratch_);
    return result.out.substr(0, result.out.find('\n'));
  }();
  struct row {
    const char *what;
    std::vector<std::string> args;  // after "create -o {DIR}{/}out.block --main main.dll"
    std::string message;
  };
  const std::vector<row> rows = {
      {"missing folder", {"{DIR}{/}absent"}, "tavrin: error: {DIR}{/}absent: No such file or directory\n"},
      {"output in a missing folder",
       {"-o", "{DIR}{/}nulle part{/}out.block", "{DIR}{/}avec lien{/}main.dll"},
       "tavrin: error: {DIR}{/}nulle part{/}out.block: cannot create a temporary file in its folder: No such "
       "file or directory\n"},
      {"output is a folder",
       {"-o", "{DIR}{/}sortie \xc3\xa9", "{DIR}{/}avec lien{/}main.dll"},
       "tavrin: error: {DIR}{/}sortie \xc3\xa9: is a folder\n"},
      {"folder link to outside",
       {"{DIR}{/}avec lien"},
       "tavrin: error: {DIR}{/}avec lien{/}dehors: symbolic link to {REAL}{/}ailleurs, which lies outside "
       "{REAL}{/}avec lien; copy the target into the folder, or give --follow-outside-links\n"},
      {"folder link to its own folder",
       {"{DIR}{/}en rond"},
       "tavrin: error: {DIR}{/}en rond{/}encore: symbolic link to {REAL}{/}en rond, a folder that holds this "
       "link: following it would never end\n"},
  };
  auto on_host = [](const std::string &text, const std::string &dir, const std::string &real, const std::string &sep) {
    return replace_all(replace_all(replace_all(text, "{DIR}", dir), "{REAL}", real), "{/}", sep);
  };
  const std::string windows_dir = narrow(dir_);
  const std::string windows_real = narrow(resolve_windows_path(dir_));
  const std::string linux_dir = unix_path(dir_);
  for (const row &r : rows) {
    std::vector<std::string> args = {"create", "-o", "{DIR}{/}out.block", "--main", "main.dll"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    std::vector<std::wstring> windows_args;
    std::vector<std::string> linux_args;
    for (const std::string &arg : args) {
      windows_args.push_back(widen(on_host(arg, windows_dir, windows_real, "\\")));
      linux_args.push_back(on_host(arg, linux_dir, resolved_on_linux, "/"));
    }
    write_file(dir_ + L"\\out.block", "previous");
    tool_result on_windows = run_windows_tool(WINDOWS_PACK, windows_args);
    tool_result on_linux = run_linux_tool(TAVRIN_HOST_PACK_PATH, linux_args, scratch_);
    EXPECT_EQ(on_windows.exit_code, 1u) << "row " << r.what << ": " << describe(on_windows);
    EXPECT_EQ(on_windows.err, on_host(r.message, windows_dir, windows_real, "\\")) << "row " << r.what;
    EXPECT_EQ(on_linux.exit_code, 1u) << "row " << r.what << ": " << describe(on_linux);
    EXPECT_EQ(on_linux.err, on_host(r.message, linux_dir, resolved_on_linux, "/")) << "row " << r.what;
    EXPECT_EQ(read_file(dir_ + L"\\out.block"), "previous") << "row " << r.what;
    EXPECT_EQ(temporary_files_in(dir_), std::vector<std::wstring>()) << "row " << r.what;
  }

  // Asked for, the outside link is packed as a copy on either host.
  tool_result followed = run_windows_tool(WINDOWS_PACK, {L"create", L"-o", dir_ + L"\\out.block", L"--main",
                                                         L"main.dll", L"--follow-outside-links", linked});
  EXPECT_EQ(followed.exit_code, 0u) << describe(followed);
  tool_result listed = run_windows_tool(WINDOWS_PACK, {L"list", dir_ + L"\\out.block"});
  EXPECT_EQ(listed.out, "2\tmain.dll\n7\tdehors\\dehors.txt\n");
}

// Names equal but for case: both builds fold by the same table, compiled
// into each, so each pair is refused by both or packed by both.
TEST_F(PackWindows, NamesEqualButForCaseAlikeOnBothBuilds) {
  struct row {
    const char *a;
    const char *b;
    bool same_file;
  };
  const std::vector<row> rows = {
      {"\xc3\xa9.txt", "\xc3\x89.txt", true},           // é É
      {"\xcf\x83", "\xcf\x82", true},                   // σ ς (both Σ)
      {"\xc7\x86", "\xc7\x85", true},                   // ǆ ǅ (both Ǆ)
      {"\xc2\xb5", "\xce\x9c", true},                   // µ Μ
      {"\xef\xbd\x81", "\xef\xbc\xa1", true},           // ａ Ａ (fullwidth)
      {"\xc3\x9f", "\xe1\xba\x9e", false},              // ß ẞ
      {"k", "\xe2\x84\xaa", false},                     // k and the Kelvin sign
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", false},  // Deseret, beyond the BMP
  };
  write_file(scratch_ + L"\\one.txt", "1");
  write_file(scratch_ + L"\\two.txt", "2");
  const std::string windows_scratch = narrow(scratch_);
  const std::string linux_scratch = unix_path(scratch_);
  for (const row &r : rows) {
    std::vector<std::wstring> windows_args = {L"create", L"-q", L"-o", dir_ + L"\\case.block", L"--main", L"main.dll",
                                              L"main.dll=" + app_ + L"\\main.dll",
                                              widen(std::string(r.a) + "=" + windows_scratch + "\\one.txt"),
                                              widen(std::string(r.b) + "=" + windows_scratch + "\\two.txt")};
    std::vector<std::string> linux_args = {"create", "-q", "-o", unix_path(dir_) + "/case.block", "--main", "main.dll",
                                           "main.dll=" + unix_path(app_) + "/main.dll",
                                           std::string(r.a) + "=" + linux_scratch + "/one.txt",
                                           std::string(r.b) + "=" + linux_scratch + "/two.txt"};
    for (bool windows : {true, false}) {
      std::string what = std::string(r.a) + " / " + r.b + (windows ? " (tavrin.exe)" : " (Linux tavrin)");
      DeleteFileW((dir_ + L"\\case.block").c_str());
      tool_result result = windows ? run_windows_tool(WINDOWS_PACK, windows_args)
                                   : run_linux_tool(TAVRIN_HOST_PACK_PATH, linux_args, scratch_);
      EXPECT_EQ(result.exit_code, r.same_file ? 1u : 0u) << "row " << what << ": " << describe(result);
      EXPECT_EQ(result.err.find("differs only in case") != std::string::npos, r.same_file) << "row " << what;
      EXPECT_EQ(GetFileAttributesW((dir_ + L"\\case.block").c_str()) != INVALID_FILE_ATTRIBUTES, !r.same_file)
          << "row " << what;
    }
  }
}

// Ctrl-C while the block is being written: the previous block stays, and
// no temporary file; the run ends as an interrupted console program does.
// The event is sent as soon as the temporary file shows; a run that
// finished first must have written the whole block.
TEST_F(PackWindows, CtrlCWhileWritingLeavesThePreviousBlock) {
  use_own_console();
  std::string noise(48u << 20, '\0');
  std::uint32_t x = 2463534242u;
  for (char &byte : noise) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }
  std::wstring input = scratch_ + L"\\bruit é.dll";
  write_file(input, noise);
  std::wstring output = dir_ + L"\\sortie é\\app.block";
  int interrupted_while_writing = 0;
  for (int attempt = 0; attempt < 4; ++attempt) {
    write_file(output, "previous");
    process_options options;
    options.application = WINDOWS_PACK;
    options.command_line = make_command_line(WINDOWS_PACK, {L"create", L"-o", output, L"--level", L"1", input});
    options.timeout_ms = RUN_LIMIT_MS;
    running_process run;
    ASSERT_TRUE(start_process(options, run));
    bool saw_temporary = false;
    for (int poll = 0; poll < 300000 && !saw_temporary; ++poll) {
      if (WaitForSingleObject(run.info.hProcess, 0) == WAIT_OBJECT_0) break;
      saw_temporary = !temporary_files_in(dir_ + L"\\sortie é").empty();
      if (!saw_temporary) Sleep(1);
    }
    if (saw_temporary) send_ctrl_c();
    process_result result = finish_process(run, RUN_LIMIT_MS);
    std::string what = "attempt " + std::to_string(attempt);
    EXPECT_FALSE(result.timed_out) << what;
    if (result.exit_code == STATUS_CONTROL_C_EXIT_CODE) {
      EXPECT_EQ(read_file(output), "previous") << what;
      ++interrupted_while_writing;
    } else {
      EXPECT_EQ(result.exit_code, 0u) << what << ": " << result.err;
      EXPECT_EQ(read_block(read_file(output)).front().contents.size(), noise.size()) << what;
    }
    // Wine removes a file whose delete is pending when its last handle
    // closes, which may follow the process's end by a moment.
    for (int i = 0; i < 200 && !temporary_files_in(dir_ + L"\\sortie é").empty(); ++i) Sleep(50);
    EXPECT_EQ(temporary_files_in(dir_ + L"\\sortie é"), std::vector<std::wstring>()) << what;
  }
  // Writing and flushing 48 MiB leaves time to be caught at least once.
  EXPECT_GT(interrupted_while_writing, 0);
}

// The icon tool, with libpng and zlib cross-built for Windows: the same
// icon as the Linux build's, from its own artwork and from a PNG, with
// non-ASCII paths.
TEST_F(PackWindows, IconToolWritesTheLinuxBuildsIcon) {
  std::wstring source = dir_ + L"\\source é.png";
  write_file(source, read_file(fixture_path(L"resources_icon_source.png")));
  struct row {
    const char *what;
    std::vector<std::wstring> windows_args;
    std::vector<std::string> linux_args;
  };
  const std::vector<row> rows = {
      {"artwork", {dir_ + L"\\icône é.ico"}, {unix_path(scratch_) + "/linux.ico"}},
      {"from a PNG",
       {L"--from-png", source, dir_ + L"\\icône é.ico"},
       {"--from-png", unix_path(source), unix_path(scratch_) + "/linux.ico"}},
  };
  for (const row &r : rows) {
    tool_result on_windows = run_windows_tool(WINDOWS_ICON, r.windows_args);
    tool_result on_linux = run_linux_tool(TAVRIN_HOST_ICON_PATH, r.linux_args, scratch_);
    EXPECT_EQ(on_windows.exit_code, 0u) << "row " << r.what << ": " << describe(on_windows);
    EXPECT_EQ(on_linux.exit_code, 0u) << "row " << r.what << ": " << describe(on_linux);
    std::string icon = read_file(dir_ + L"\\icône é.ico");
    EXPECT_EQ(icon.substr(0, 6), std::string("\0\0\1\0\6\0", 6)) << "row " << r.what;
    EXPECT_TRUE(icon == read_file(scratch_ + L"\\linux.ico")) << "row " << r.what << ": the icons differ";
    DeleteFileW((dir_ + L"\\icône é.ico").c_str());
  }
  tool_result missing = run_windows_tool(WINDOWS_ICON, {L"--from-png", dir_ + L"\\absente é.png", dir_ + L"\\x.ico"});
  EXPECT_EQ(missing.exit_code, 1u);
  EXPECT_EQ(missing.err, "tavrin-icon: error: " + narrow(dir_) +
                             "\\absente \xc3\xa9.png: cannot read as PNG: cannot open: No such file or directory\n");
  EXPECT_FALSE(path_exists(dir_ + L"\\x.ico"));
}

// `tavrin exe` on Windows: a launcher written from a block of a folder
// named by Windows paths (blanks, accents, CJK characters) is the Linux
// build's launcher byte for byte, for each set of options, and runs.
TEST_F(PackWindows, ExeWritesTheLinuxBuildsLauncherAndItRuns) {
  std::wstring app = dir_ + L"\\Mon appli \u00e9t\u00e9";
  ASSERT_TRUE(CreateDirectoryW(app.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((app + L"\\donn\u00e9es \u6f22\u5b57").c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(windows_path_of_host_file(TAVRIN_REPORT_MODULE_PATH).c_str(), (app + L"\\report.dll").c_str(),
                        /*fail_if_exists=*/TRUE));
  write_file(app + L"\\donn\u00e9es \u6f22\u5b57\\note \u00e9.txt", "note\n");
  std::wstring block = dir_ + L"\\sortie \u00e9\\app.block";
  tool_result created = run_windows_tool(WINDOWS_PACK, {L"create", L"-q", L"-o", block, L"--main", L"report.dll", app});
  ASSERT_EQ(created.exit_code, 0u) << describe(created);

  struct row {
    const char *what;
    std::vector<std::string> options;
  };
  const row rows[] = {
      {"console", {"--console"}},
      {"GUI with build strings", {"--company", "N\xc3\xb8rdlys S\xc3\xb8" "ftware", "--product", "Pixel Fox",
                                  "--file-version", "2.5.1.7"}},
      {"cached mode, hash check", {"--console", "--cache", "--cache-check", "hash", "--product", "Pixel Fox"}},
  };
  for (const row &r : rows) {
    std::wstring on_windows = dir_ + L"\\sortie \u00e9\\windows app.exe";
    std::vector<std::wstring> windows_args;
    std::vector<std::string> linux_args;
    begin_both_commands("exe", r.options, windows_args, linux_args);
    windows_args.insert(windows_args.end(), {block, on_windows});
    linux_args.insert(linux_args.end(), {unix_path(block), unix_path(scratch_) + "/linux.exe"});
    tool_result written = run_windows_tool(WINDOWS_PACK, windows_args);
    EXPECT_EQ(written.exit_code, 0u) << "row " << r.what << ": " << describe(written);
    tool_result on_linux = run_linux_tool(TAVRIN_HOST_PACK_PATH, linux_args, scratch_);
    EXPECT_EQ(on_linux.exit_code, 0u) << "row " << r.what << ": " << describe(on_linux);
    expect_same_launchers(on_windows, r.what);
    if (r.what == rows[0].what) {
      tool_result ran = run_windows_tool(on_windows, {L"\u00e9t\u00e9 \u6f22", L"--exit", L"7"});
      EXPECT_EQ(ran.exit_code, 7u) << describe(ran);
      EXPECT_NE(ran.out.find("argv[1]=\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\n"), std::string::npos) << ran.out;
      EXPECT_NE(ran.out.find("\\report.dll\n"), std::string::npos) << ran.out;
    }
    DeleteFileW(on_windows.c_str());
    DeleteFileW((scratch_ + L"\\linux.exe").c_str());
  }
}

// Each refusal of `tavrin exe`: exit status 1, the Linux build's message
// with the host's paths, the previous output untouched and no temporary
// file. {DIR} is the tests' folder, {/} the separator; app.block's main
// module is no DLL.
TEST_F(PackWindows, ExeRefusalsReadAsOnLinuxAndLeaveNoOutput) {
  tool_result created = run_windows_tool(
      WINDOWS_PACK, {L"create", L"-q", L"-o", dir_ + L"\\app.block", L"--main", L"main.dll", app_});
  ASSERT_EQ(created.exit_code, 0u) << describe(created);
  write_file(dir_ + L"\\empty.block", "");
  const std::vector<refusal_row> rows = {
      {"block in a missing folder",
       {"{DIR}{/}absent{/}app.block", "{DIR}{/}out.exe"},
       "tavrin: error: {DIR}{/}absent{/}app.block: no such file\n"},
      {"block is a folder", {"{DIR}{/}sortie \xc3\xa9", "{DIR}{/}out.exe"},
       "tavrin: error: {DIR}{/}sortie \xc3\xa9: no such file\n"},
      {"empty block", {"{DIR}{/}empty.block", "{DIR}{/}out.exe"},
       "tavrin: error: {DIR}{/}empty.block: empty, not a block\n"},
      {"main module is no DLL",
       {"{DIR}{/}app.block", "{DIR}{/}out.exe"},
       "tavrin: error: the main module (first record) \"main.dll\" is not a Windows DLL (no valid PE headers) "
       "(nothing was written; --unchecked builds it anyway)\n"},
      {"output in a missing folder",
       {"--unchecked", "{DIR}{/}app.block", "{DIR}{/}nulle part{/}out.exe"},
       "tavrin: error: {DIR}{/}nulle part{/}out.exe: cannot create a temporary file in its folder: No such "
       "file or directory\n"},
      {"output is a folder",
       {"--unchecked", "{DIR}{/}app.block", "{DIR}{/}sortie \xc3\xa9"},
       "tavrin: error: {DIR}{/}sortie \xc3\xa9: is a folder\n"},
  };
  expect_refusals_alike("exe", rows);
}

// A block whose content checksum is wrong, with a real main module first:
// by default `tavrin exe` checks no further than that module and writes the
// Linux build's launcher; with --check-all both builds refuse it alike and
// leave the previous output.
TEST_F(PackWindows, ExeChecksTheWholeBlockOnlyWithCheckAll) {
  std::wstring app = dir_ + L"\\appli";
  ASSERT_TRUE(CreateDirectoryW(app.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(windows_path_of_host_file(TAVRIN_REPORT_MODULE_PATH).c_str(), (app + L"\\report.dll").c_str(),
                        /*fail_if_exists=*/TRUE));
  write_file(app + L"\\data.txt", std::string(300000, 'd'));
  tool_result created = run_windows_tool(
      WINDOWS_PACK, {L"create", L"-q", L"-o", dir_ + L"\\good.block", L"--main", L"report.dll", app});
  ASSERT_EQ(created.exit_code, 0u) << describe(created);
  std::string block = read_file(dir_ + L"\\good.block");
  block_layout layout = check_block_layout(block);
  ASSERT_TRUE(layout.has_checksum);
  block[layout.frame_offset + layout.frame_size - 1] ^= 0x01;  // the checksum's last byte
  write_file(dir_ + L"\\damaged.block", block);

  struct row {
    const char *what;
    std::vector<std::wstring> options;
    DWORD exit_code;
    std::string message;  // the start of standard error
  };
  const row rows[] = {
      {"default", {}, 0, ""},
      {"--check-all", {L"--check-all"}, 1, "tavrin: error: the block is refused: the frame does not decode: "},
  };
  for (const row &r : rows) {
    write_file(dir_ + L"\\out.exe", "previous");
    write_file(scratch_ + L"\\linux.exe", "previous");
    std::vector<std::wstring> windows_args = {L"exe"};
    std::vector<std::string> linux_args = {"exe"};
    for (const std::wstring &option : r.options) {
      windows_args.push_back(option);
      linux_args.push_back(narrow(option));
    }
    windows_args.insert(windows_args.end(), {dir_ + L"\\damaged.block", dir_ + L"\\out.exe"});
    linux_args.insert(linux_args.end(), {unix_path(dir_) + "/damaged.block", unix_path(scratch_) + "/linux.exe"});
    tool_result on_windows = run_windows_tool(WINDOWS_PACK, windows_args);
    tool_result on_linux = run_linux_tool(TAVRIN_HOST_PACK_PATH, linux_args, scratch_);
    EXPECT_EQ(on_windows.exit_code, r.exit_code) << "row " << r.what << ": " << describe(on_windows);
    EXPECT_EQ(on_linux.exit_code, r.exit_code) << "row " << r.what << ": " << describe(on_linux);
    EXPECT_EQ(on_windows.err.substr(0, r.message.size()), r.message) << "row " << r.what;
    EXPECT_EQ(on_windows.err, on_linux.err) << "row " << r.what;
    std::string written = read_file(dir_ + L"\\out.exe");
    EXPECT_TRUE(written == read_file(scratch_ + L"\\linux.exe")) << "row " << r.what << ": the outputs differ";
    EXPECT_EQ(written.substr(0, 2), r.exit_code == 0 ? "MZ" : "pr") << "row " << r.what;
    EXPECT_EQ(temporary_files_in(dir_), std::vector<std::wstring>()) << "row " << r.what;
  }
}

// `tavrin pack` on Windows: an application folder named by a Windows path
// (drive letter, backslashes, blanks, accents and CJK characters) gives the
// Linux build's launcher byte for byte, for a run_code main module and for
// a program with --exec, and the launcher runs.
TEST_F(PackWindows, PackWritesTheLinuxBuildsLauncherAndItRuns) {
  std::wstring app = dir_ + L"\\Mon appli \u00e9t\u00e9";
  std::wstring bin = app + L"\\bin \u6f22";
  for (const std::wstring &folder : {app, app + L"\\donn\u00e9es \u6f22\u5b57", bin}) {
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << narrow(folder);
  }
  const std::pair<const char *, std::wstring> copies[] = {
      {TAVRIN_REPORT_MODULE_PATH, app + L"\\report.dll"},
      {TAVRIN_EXEC_PROBE_PATH, bin + L"\\exec_probe.exe"},
      {TAVRIN_EXEC_PROBE_TEXT_PATH, bin + L"\\exec_probe_text.dll"},
  };
  for (const auto &copy : copies) {
    ASSERT_TRUE(CopyFileW(windows_path_of_host_file(copy.first).c_str(), copy.second.c_str(), /*fail_if_exists=*/TRUE))
        << copy.first;
  }
  write_file(app + L"\\donn\u00e9es \u6f22\u5b57\\note \u00e9.txt", "note\n");

  struct row {
    const char *what;
    std::vector<std::string> options;  // before APP_DIR; "{APP}" and "{OUT}" follow, with MAIN between
    const char *main;                  // "" with --exec
    std::vector<std::wstring> run_args;
    unsigned long exit_code;
    std::vector<std::string> expected_out;
  };
  const row rows[] = {
      {"run_code main module, console, build strings",
       {"--console", "--product", "Pixel F\xc3\xb8x", "--level", "5"},
       "report.dll",
       {L"\u00e9t\u00e9 \u6f22", L"--exit", L"7"},
       7,
       {"argv[1]=\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2\n", "\\report.dll\n"}},
      {"--exec with a leading argument",
       {"--console", "--exec", "bin \xe6\xbc\xa2\\exec_probe.exe", "--exec-arg=--lead \xc3\xa9"},
       "",
       {L"\u00e9t\u00e9", L"--exit", L"5"},
       5,
       {"argv[1] [--lead \xc3\xa9]\nargv[2] [\xc3\xa9t\xc3\xa9]\n", "text "}},
  };
  for (const row &r : rows) {
    std::wstring on_windows = dir_ + L"\\sortie \u00e9\\appli \u00e9.exe";
    std::vector<std::wstring> windows_args;
    std::vector<std::string> linux_args;
    begin_both_commands("pack", r.options, windows_args, linux_args);
    windows_args.push_back(app);
    linux_args.push_back(unix_path(app));
    if (r.main[0] != '\0') {
      windows_args.push_back(widen(r.main));
      linux_args.push_back(r.main);
    }
    windows_args.push_back(on_windows);
    linux_args.push_back(unix_path(scratch_) + "/linux.exe");
    tool_result written = run_windows_tool(WINDOWS_PACK, windows_args);
    EXPECT_EQ(written.exit_code, 0u) << "row " << r.what << ": " << describe(written);
    EXPECT_EQ(written.err, "") << "row " << r.what;
    EXPECT_EQ(written.out.rfind(narrow(on_windows) + ": ", 0), 0u) << "row " << r.what << ": " << written.out;
    tool_result on_linux = run_linux_tool(TAVRIN_HOST_PACK_PATH, linux_args, scratch_);
    EXPECT_EQ(on_linux.exit_code, 0u) << "row " << r.what << ": " << describe(on_linux);
    expect_same_launchers(on_windows, r.what);
    tool_result ran = run_windows_tool(on_windows, r.run_args);
    EXPECT_EQ(ran.exit_code, r.exit_code) << "row " << r.what << ": " << describe(ran);
    for (const std::string &expected : r.expected_out) {
      EXPECT_NE(ran.out.find(expected), std::string::npos) << "row " << r.what << ": " << ran.out;
    }
    DeleteFileW(on_windows.c_str());
    DeleteFileW((scratch_ + L"\\linux.exe").c_str());
  }
}

// Each refusal of `tavrin pack`, made before anything is packed: exit
// status 1, the Linux build's message with the host's paths, the previous
// output untouched and no temporary file. {DIR} is the tests' folder, {/}
// the separator; the application folder's main.dll is no DLL.
TEST_F(PackWindows, PackRefusalsReadAsOnLinuxAndLeaveNoOutput) {
  std::wstring appli = dir_ + L"\\appli \u00e9";
  ASSERT_TRUE(CreateDirectoryW(appli.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(windows_path_of_host_file(TAVRIN_REPORT_MODULE_PATH).c_str(), (appli + L"\\report.dll").c_str(),
                        /*fail_if_exists=*/TRUE));
  ASSERT_TRUE(CopyFileW(windows_path_of_host_file(TAVRIN_EXEC_PROBE_PATH).c_str(),
                        (appli + L"\\exec_probe.exe").c_str(), /*fail_if_exists=*/TRUE));
  write_file(appli + L"\\Tavrin-Exec.txt", "mine\n");
  // The program's contents are checked as they are packed, after the
  // names at the folder's top: a folder of its own for that refusal.
  std::wstring dll_only = dir_ + L"\\dll seule";
  ASSERT_TRUE(CreateDirectoryW(dll_only.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(windows_path_of_host_file(TAVRIN_REPORT_MODULE_PATH).c_str(), (dll_only + L"\\report.dll").c_str(),
                        /*fail_if_exists=*/TRUE));
  const std::vector<refusal_row> rows = {
      {"main module is no DLL",
       {"{DIR}{/}Donn\xc3\xa9" "es d'\xc3\xa9t\xc3\xa9", "main.dll", "{DIR}{/}out.exe"},
       "tavrin: error: the main module {DIR}{/}Donn\xc3\xa9" "es d'\xc3\xa9t\xc3\xa9{/}main.dll is not a Windows DLL "
       "(no valid PE headers); nothing was packed\n"},
      {"--exec program is a DLL",
       {"--exec", "report.dll", "{DIR}{/}dll seule", "{DIR}{/}out.exe"},
       "tavrin: error: report.dll: not an x86-64 Windows executable (a DLL, not a program)\n"},
      {"--exec program is missing",
       {"--exec", "bin\\absent.exe", "{DIR}{/}appli \xc3\xa9", "{DIR}{/}out.exe"},
       "tavrin: error: bin\\absent.exe: no such file in APP_DIR\n"},
      {"the launcher's own name at APP_DIR's top, in another case",
       {"--exec", "exec_probe.exe", "{DIR}{/}appli \xc3\xa9", "{DIR}{/}out.exe"},
       "tavrin: error: {DIR}{/}appli \xc3\xa9{/}Tavrin-Exec.txt: the name is taken by the launcher's own "
       "tavrin-exec.dll and tavrin-exec.txt\n"},
      {"APP_DIR is a file",
       {"{DIR}{/}appli \xc3\xa9{/}report.dll", "report.dll", "{DIR}{/}out.exe"},
       "tavrin: error: {DIR}{/}appli \xc3\xa9{/}report.dll: not a folder\n"},
      {"output is a folder",
       {"{DIR}{/}appli \xc3\xa9", "report.dll", "{DIR}{/}sortie \xc3\xa9"},
       "tavrin: error: {DIR}{/}sortie \xc3\xa9: is a folder\n"},
  };
  expect_refusals_alike("pack", rows);
}

// Without osslsigncode on the search path, signing is refused with a clear
// message and nothing is written.
TEST_F(PackWindows, ExeSigningWithoutTheSignerSaysSo) {
  write_file(dir_ + L"\\key.p12", "not a key");
  tool_result created = run_windows_tool(
      WINDOWS_PACK, {L"create", L"-q", L"-o", dir_ + L"\\app.block", L"--main", L"main.dll", app_});
  ASSERT_EQ(created.exit_code, 0u) << describe(created);
  tool_result signed_run = run_windows_tool(WINDOWS_PACK, {L"exe", L"--unchecked", L"--sign-pkcs12",
                                                           dir_ + L"\\key.p12", dir_ + L"\\app.block", dir_ + L"\\out.exe"});
  EXPECT_EQ(signed_run.exit_code, 1u) << describe(signed_run);
  EXPECT_EQ(signed_run.err, "tavrin: error: osslsigncode is not installed (no osslsigncode.exe on the search path)\n");
  EXPECT_FALSE(path_exists(dir_ + L"\\out.exe"));
  EXPECT_EQ(temporary_files_in(dir_), std::vector<std::wstring>());
}

}  // namespace
