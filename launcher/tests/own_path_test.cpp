// The canonical form of a path (final path, prefix rewrite, short directory
// names), the bounded copy it relies on, and the launcher's own path seen
// from a probe started under several names.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "base/wide_copy.h"
#include "launcher/fatal_error.h"
#include "launcher/own_path.h"
#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

// An abort ends the process abnormally: neither 0 nor the exit code of a
// reported failure.
bool ended_by_abort(int exit_code) { return exit_code != 0 && exit_code != FATAL_EXIT_CODE; }

std::wstring link_dir() { return test_program_dir() + L"\\own_path linked programs"; }

std::wstring short_form(const std::wstring &path) {
  wchar_t buffer[OWN_PATH_CHARS];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, OWN_PATH_CHARS);
  EXPECT_TRUE(length != 0 && length < OWN_PATH_CHARS) << narrow(path);
  return length != 0 && length < OWN_PATH_CHARS ? std::wstring(buffer) : path;
}

std::wstring long_form(const std::wstring &path) {
  wchar_t buffer[OWN_PATH_CHARS];
  DWORD length = GetLongPathNameW(path.c_str(), buffer, OWN_PATH_CHARS);
  return length != 0 && length < OWN_PATH_CHARS ? std::wstring(buffer) : L"<no long form>";
}

// A temporary folder with a directory whose name has a short form that
// differs from it, and a file in it. The tests look paths up through their
// short forms: the root is its own short form, so that under Wine no other
// folder in the busy temporary folder shares it (a shared hashed short name
// led the lookup into another test's folder: "<no long form>").
struct long_named_tree {
  std::wstring root = make_short_named_temp_dir();
  std::wstring directory = root + L"\\Long Directory Name";
  std::wstring file = directory + L"\\file name.txt";
  long_named_tree() {
    CreateDirectoryW(directory.c_str(), nullptr);
    write_file(file, "x");
    EXPECT_EQ(short_form(root), root);
  }
  ~long_named_tree() { remove_tree(root); }
};

// Runs fn on a copy of text in a buffer of the given capacity whose unused
// tail holds ':' and '\' characters, so that a read past the terminator
// changes the result instead of passing unseen.
template <typename Function>
std::wstring on_buffer(const std::wstring &text, size_t capacity, Function fn) {
  std::vector<wchar_t> buffer(capacity + 8, L':');
  for (size_t i = 1; i < buffer.size(); i += 2) buffer[i] = L'\\';
  wmemcpy(buffer.data(), text.c_str(), text.size() + 1);
  fn(buffer.data(), capacity);
  return buffer.data();
}

TEST(WideCopy, MovesATailDownWithinTheSameBuffer) {
  struct row {
    const wchar_t *text;
    size_t offset;
    size_t capacity;
    const wchar_t *expected;
  };
  const row rows[] = {
      {L"\\\\?\\C:\\dir\\app.exe", 4, 32, L"C:\\dir\\app.exe"},
      {L"abcdef", 1, 32, L"bcdef"},  // source and destination one apart
      {L"abcdef", 6, 32, L""},       // only the terminator moves
      {L"abcdef", 2, 5, L"cdef"},    // exact fit: four characters and the terminator
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.text) + " from " + std::to_string(r.offset));
    wchar_t buffer[32];
    wcscpy(buffer, r.text);
    copy_wide_bounded(buffer, buffer + r.offset, r.capacity);
    EXPECT_EQ(std::wstring(buffer), r.expected);
  }
}

TEST(WideCopyDeathTest, AbortsWhenTheTextAndTerminatorDoNotFit) {
  wchar_t buffer[32] = L"\\\\?\\C:\\dir";
  // Six characters need seven units; six fails, for a move as for a copy.
  EXPECT_EXIT(copy_wide_bounded(buffer, buffer + 4, 6), ended_by_abort, "");
  wchar_t destination[8];
  EXPECT_EXIT(copy_wide_bounded(destination, L"abc", 3), ended_by_abort, "");
  EXPECT_EXIT(copy_wide_bounded(destination, L"", 0), ended_by_abort, "");
}

TEST(StripFinalPathPrefix, RewritesTheDriveLetterAndUncFormsOnly) {
  struct row {
    const wchar_t *path;
    const wchar_t *expected;
  };
  const row rows[] = {
      {L"\\\\?\\C:\\dir\\app.exe", L"C:\\dir\\app.exe"},
      {L"\\\\?\\Z:", L"Z:"},
      {L"\\\\?\\UNC\\server\\share\\dir\\app.exe", L"\\\\server\\share\\dir\\app.exe"},
      {L"\\\\?\\UNC\\", L"\\\\"},
      // A volume named by its identifier has no drive letter: untouched.
      {L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\app.exe",
       L"\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\app.exe"},
      {L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\a"},
      {L"\\\\?\\unc\\server\\share", L"\\\\?\\unc\\server\\share"},  // the prefix is matched exactly
      {L"\\\\?\\UNCserver", L"\\\\?\\UNCserver"},
      // Short texts: the buffer's tail holds ':' and '\' past the terminator.
      {L"\\\\?\\", L"\\\\?\\"},
      {L"\\\\?\\C", L"\\\\?\\C"},
      {L"\\\\?\\UNC", L"\\\\?\\UNC"},
      {L"\\\\?", L"\\\\?"},
      {L"", L""},
      // Not the long-path prefix at all.
      {L"C:\\dir\\app.exe", L"C:\\dir\\app.exe"},
      {L"\\\\server\\share\\app.exe", L"\\\\server\\share\\app.exe"},
      {L"\\\\.\\C:\\app.exe", L"\\\\.\\C:\\app.exe"},
      // Only the leading prefix goes, once.
      {L"\\\\?\\C:\\\\?\\UNC\\x", L"C:\\\\?\\UNC\\x"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.path));
    EXPECT_EQ(on_buffer(r.path, wcslen(r.path) + 1, strip_final_path_prefix), r.expected);
  }
}

TEST(ResolveFinalPath, GivesTheFinalPathOfAFileInDriveLetterForm) {
  long_named_tree tree;
  const std::wstring target = test_program_dir() + L"\\own_path_probe.exe";
  const std::wstring short_file = short_form(tree.directory) + L"\\file name.txt";
  ASSERT_NE(short_file, tree.file);
  struct row {
    const char *name;
    std::wstring path;
    std::wstring expected;
  };
  const row rows[] = {
      {"symbolic link", link_dir() + L"\\linked own path probe.exe", target},
      {"short directory name", short_file, tree.file},
      {"long-path prefix", L"\\\\?\\" + tree.file, tree.file},
      // Nothing opens: the text stays, prefix included.
      {"missing file", tree.directory + L"\\missing.txt", tree.directory + L"\\missing.txt"},
      {"missing, prefixed", L"\\\\?\\" + tree.directory + L"\\missing.txt",
       L"\\\\?\\" + tree.directory + L"\\missing.txt"},
      {"directory", tree.directory, tree.directory},
      {"empty", L"", L""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(on_buffer(r.path, OWN_PATH_CHARS, resolve_final_path), r.expected);
  }
}

TEST(ResolveFinalPathDeathTest, AbortsWhenTheFinalPathDoesNotFit) {
  long_named_tree tree;
  const std::wstring short_file = short_form(tree.directory) + L"\\file name.txt";
  ASSERT_LT(short_file.size(), tree.file.size());
  // The system's answer, "\\?\" prefix and terminator included, fills the
  // buffer exactly: it fits, and the prefix goes afterwards.
  const size_t answer_units = 4 + tree.file.size() + 1;
  EXPECT_EQ(on_buffer(short_file, answer_units, resolve_final_path), tree.file);
  // One unit less: the short input fits, the final path does not.
  EXPECT_EXIT(on_buffer(short_file, answer_units - 1, resolve_final_path), ended_by_abort, "");
}

TEST(ShortenDirectoryPart, ShortensTheDirectoriesAndKeepsTheLastComponent) {
  long_named_tree tree;
  const std::wstring short_directory = short_form(tree.directory);
  ASSERT_NE(short_directory, tree.directory);
  ASSERT_EQ(long_form(short_directory), long_form(tree.directory));
  struct row {
    const char *name;
    std::wstring path;
    std::wstring expected;
  };
  const row rows[] = {
      {"file", tree.file, short_directory + L"\\file name.txt"},
      {"missing last component", tree.directory + L"\\missing file.txt", short_directory + L"\\missing file.txt"},
      {"trailing backslash", tree.directory + L"\\", short_directory + L"\\"},
      {"missing directory", tree.root + L"\\Missing Directory\\a b.txt", tree.root + L"\\Missing Directory\\a b.txt"},
      {"drive root", L"C:\\Some Long File.exe", L"C:\\Some Long File.exe"},
      {"leading backslash only", L"\\Some Long File.exe", L"\\Some Long File.exe"},
      {"backslash only", L"\\", L"\\"},
      {"no backslash, missing", L"Missing Long Name.txt", L"Missing Long Name.txt"},
      {"empty", L"", L""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(on_buffer(r.path, OWN_PATH_CHARS, shorten_directory_part), r.expected);
  }
}

TEST(ShortenDirectoryPart, ShortensAPathWithoutBackslashWhole) {
  long_named_tree tree;
  wchar_t previous[OWN_PATH_CHARS];
  ASSERT_NE(GetCurrentDirectoryW(OWN_PATH_CHARS, previous), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(tree.directory.c_str()));
  std::wstring result = on_buffer(L"file name.txt", OWN_PATH_CHARS, shorten_directory_part);
  std::wstring full = long_form(result);
  SetCurrentDirectoryW(previous);
  EXPECT_NE(result, L"file name.txt");
  EXPECT_EQ(result.find(L'\\'), std::wstring::npos) << narrow(result);
  EXPECT_EQ(full, L"file name.txt");
}

// A stand-in for GetShortPathNameW: the size query answers size_answer, the
// second call writes text (when it fits) and answers second_answer.
struct fake_short_path {
  DWORD size_answer;
  DWORD second_answer;
  const wchar_t *text;
  int calls;
};
fake_short_path fake;

DWORD fake_short_path_name(const wchar_t *, wchar_t *buffer, DWORD size) {
  ++fake.calls;
  if (size == 0) return fake.size_answer;
  if (wcslen(fake.text) < size) wcscpy(buffer, fake.text);
  return fake.second_answer;
}

// Fails the allocation whose number (1, 2, ...) is fail_allocation.
int allocations;
int fail_allocation;
void *counted_allocate(size_t bytes) { return ++allocations == fail_allocation ? nullptr : malloc(bytes); }

struct seams {
  seams(const fake_short_path &f, int fail) {
    fake = f;
    allocations = 0;
    fail_allocation = fail;
    if (f.text != nullptr) own_path_short_path_name_for_tests = fake_short_path_name;
    own_path_allocate_for_tests = counted_allocate;
  }
  ~seams() {
    own_path_short_path_name_for_tests = nullptr;
    own_path_allocate_for_tests = nullptr;
  }
};

TEST(ShortenDirectoryPart, KeepsThePathWhenTheComponentCopyOrTheSecondShortFormCallFails) {
  long_named_tree tree;
  struct row {
    const char *name;
    fake_short_path short_path;  // text nullptr: the real GetShortPathNameW
    int fail_allocation;
    std::wstring expected;
  };
  const row rows[] = {
      {"copy of the last component not made", {0, 0, nullptr, 0}, 1, tree.file},
      {"second size answer 0", {12, 0, L"C:\\SHORT~1", 0}, 0, tree.file},
      // The same stand-in answering normally: the short form is used.
      {"both answers given", {11, 10, L"C:\\SHORT~1", 0}, 0, L"C:\\SHORT~1\\file name.txt"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    seams installed(r.short_path, r.fail_allocation);
    EXPECT_EQ(on_buffer(tree.file, OWN_PATH_CHARS, shorten_directory_part), r.expected);
  }
}

TEST(ShortenDirectoryPartDeathTest, AbortsOnBrokenBounds) {
  struct row {
    const char *name;
    fake_short_path short_path;
    int fail_allocation;
    size_t capacity;
  };
  // The short form is longer than the directory it stands for, so only the
  // re-joined path overflows a capacity that the input fits.
  const wchar_t *path = L"C:\\Some Dir\\app.exe";
  const wchar_t *short_text = L"C:\\SOMEDIR~12";
  const row rows[] = {
      {"no memory for the short form", {14, 13, short_text, 0}, 2, 20},
      {"short form grew between the calls", {14, 15, short_text, 0}, 0, 20},
      {"short form does not fit", {31, 30, L"C:\\A_SHORT_FORM_OF_THIRTY_UNIT", 0}, 0, 20},
      {"re-joined path does not fit", {14, 13, short_text, 0}, 0, 20},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EXIT(
        {
          seams installed(r.short_path, r.fail_allocation);
          on_buffer(path, r.capacity, shorten_directory_part);
        },
        ended_by_abort, "");
  }
  // Room for the re-joined text and its terminator, exactly: it passes.
  seams installed({14, 13, short_text, 0}, 0);
  EXPECT_EQ(on_buffer(path, 22, shorten_directory_part), L"C:\\SOMEDIR~12\\app.exe");
}

std::wstring last_component(const std::wstring &path) {
  size_t backslash = path.rfind(L'\\');
  return backslash == std::wstring::npos ? path : path.substr(backslash + 1);
}

struct probe_output {
  std::wstring unresolved;
  std::wstring resolved;
};

probe_output run_own_path_probe(const std::wstring &program) {
  process_options options;
  options.application = program;
  options.command_line = quote_argument(program);
  process_result result = run_process(options);
  EXPECT_EQ(result.exit_code, 0u);
  probe_output output;
  size_t line_end = result.out.find("\r\n");
  if (result.out.rfind("unresolved=", 0) != 0 || line_end == std::string::npos) {
    ADD_FAILURE() << "probe printed: " << result.out << result.err;
    return output;
  }
  output.unresolved = widen(result.out.substr(11, line_end - 11));
  std::string rest = result.out.substr(line_end + 2);
  if (rest.rfind("resolved=", 0) == 0 && rest.size() >= 11) {
    output.resolved = widen(rest.substr(9, rest.size() - 11));
  }
  return output;
}

TEST(OwnExecutablePath, NamesTheSameFileCanonicallyUnderEveryName) {
  const std::wstring plain = test_program_dir() + L"\\own_path_probe.exe";
  const std::wstring link = link_dir() + L"\\linked own path probe.exe";
  const std::wstring canonical = short_form(test_program_dir()) + L"\\own_path_probe.exe";
  struct row {
    const char *name;
    std::wstring program;
    // The module path as reported: exactly the name started, where the
    // system keeps that name; else only the link's own file name is sure
    // (Wine reports long names without a prefix, Windows as started).
    bool reported_as_started;
  };
  const row rows[] = {
      {"plain path", plain, true},
      {"symbolic link", link, true},
      {"link through the short directory name", short_form(link_dir()) + L"\\linked own path probe.exe", false},
      {"long-path prefix", L"\\\\?\\" + link, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    probe_output output = run_own_path_probe(r.program);
    if (r.reported_as_started) {
      EXPECT_EQ(output.unresolved, r.program);
    } else {
      EXPECT_EQ(last_component(output.unresolved), L"linked own path probe.exe") << narrow(output.unresolved);
    }
    EXPECT_EQ(output.resolved, canonical);
  }
}

}  // namespace
