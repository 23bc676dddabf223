// The record walk and directory creation, in process: blocks made in the
// test, the target directory in a fresh temporary folder, and the system
// calls counted (or replaced) through the test seams.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "attached/attached_reader.h"
#include "attached/file_closer.h"
#include "attached/file_extraction.h"
#include "attached/tests/test_blocks.h"
#include "base/wide_copy.h"
#include "launcher/shared_state.h"
#include "pathspec/path_spec.h"
#include "tests/support/test_files.h"

namespace {

std::vector<std::wstring> directory_calls;
std::vector<DWORD> write_sizes;

BOOL WINAPI counted_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES security) {
  directory_calls.push_back(path);
  return CreateDirectoryW(path, security);
}

BOOL WINAPI counted_write_file(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  write_sizes.push_back(bytes);
  return WriteFile(file, buffer, bytes, written, overlapped);
}

std::wstring home_directory() {
  wchar_t home[MAX_PATH_CHARS];
  EXPECT_TRUE(expand_path_spec(home, L"{HOME}", MAX_PATH_CHARS));
  return home;
}

// Each test unpacks into <fresh temp>\t, which does not exist beforehand.
class FileExtraction : public ::testing::Test {
 protected:
  void SetUp() override {
    temp = make_temp_dir(L"extract");
    target = temp + L"\\t";
    copy_wide_bounded(target_directory, target.c_str(), MAX_PATH_CHARS);
    main_module_path[0] = L'\0';
    target_directory_begun = false;
    forget_created_directories_for_tests();
    directory_calls.clear();
    write_sizes.clear();
    create_directory_for_tests = counted_create_directory;
    write_file_for_tests = counted_write_file;
  }
  void TearDown() override {
    create_directory_for_tests = CreateDirectoryW;
    write_file_for_tests = WriteFile;
    allocate_directory_entry_for_tests = malloc;
    close_file_for_tests = CloseHandle;
    flush_unpacked_files = false;
    unpacked_file_time = 0;
    remove_tree(temp);
  }
  void walk(const std::string &list, launcher_role role) {
    open_test_block(assemble_test_block(compress_frame(list, frame_options{})));
    walk_file_records(role);
  }

  std::wstring temp;
  std::wstring target;
};

TEST_F(FileExtraction, ATreeFourLevelsDeepUnpacksByteExact) {
  const std::wstring deep = L"p\u00e4ckage\\donn\u00e9es\\\u65e5\u672c\\\u03b6";
  const std::map<std::wstring, std::string> files = {
      {L"main.dll", "MZ main"},
      {L"p\u00e4ckage\\empty.txt", ""},
      {L"p\u00e4ckage\\donn\u00e9es\\exact.bin", make_contents(1, 32768)},
      {L"p\u00e4ckage\\donn\u00e9es\\\u65e5\u672c\\plus_one.bin", make_contents(2, 32769)},
      {deep + L"\\big.bin", make_contents(3, 300001)},
      {deep + L"\\second.txt", "same new directory"},
      {L"\U0001F600\\emoji.txt", "surrogate pair"},
  };
  const std::wstring order[] = {L"main.dll",
                                deep + L"\\big.bin",
                                deep + L"\\second.txt",
                                L"p\u00e4ckage\\empty.txt",
                                L"p\u00e4ckage\\donn\u00e9es\\exact.bin",
                                L"p\u00e4ckage\\donn\u00e9es\\\u65e5\u672c\\plus_one.bin",
                                L"\U0001F600\\emoji.txt"};
  std::string list;
  for (const std::wstring &name : order) append_record(list, name, files.at(name));
  append_end_record(list);

  walk(list, launcher_role::parent);

  EXPECT_EQ(std::wstring(main_module_path), target + L"\\main.dll");
  std::vector<std::wstring> expected_tree = {L"p\u00e4ckage\\", L"p\u00e4ckage\\donn\u00e9es\\",
                                             L"p\u00e4ckage\\donn\u00e9es\\\u65e5\u672c\\", deep + L"\\",
                                             L"\U0001F600\\"};
  for (const auto &file : files) expected_tree.push_back(file.first);
  std::sort(expected_tree.begin(), expected_tree.end());
  EXPECT_EQ(list_tree(target), expected_tree);
  for (const auto &file : files) {
    SCOPED_TRACE(narrow(file.first));
    EXPECT_EQ(read_file(target + L"\\" + file.first), file.second);
  }

  // The first missing directory climbs as far as directories are missing
  // and makes the levels top-down; a directory made once is never asked for again,
  // so the second file in the deep directory and the files in its parents
  // cost no call.
  const std::wstring p = target + L"\\p\u00e4ckage", d = p + L"\\donn\u00e9es", j = d + L"\\\u65e5\u672c";
  const std::wstring z = target + L"\\" + deep;
  EXPECT_EQ(directory_calls,
            (std::vector<std::wstring>{target, z, j, d, p, d, j, z, target + L"\\\U0001F600"}));

  // Contents go out in chunks of 32,768 bytes; an empty file gets no write.
  std::vector<DWORD> expected_writes = {7};
  for (int i = 0; i < 9; ++i) expected_writes.push_back(32768);
  expected_writes.push_back(300001 - 9 * 32768);
  expected_writes.push_back(18);
  expected_writes.push_back(32768);
  expected_writes.push_back(32768);
  expected_writes.push_back(1);
  expected_writes.push_back(14);
  EXPECT_EQ(write_sizes, expected_writes);
}

TEST_F(FileExtraction, ExistingFilesAreOverwrittenAndExistingDirectoriesRemembered) {
  CreateDirectoryW(target.c_str(), nullptr);
  CreateDirectoryW((target + L"\\sub").c_str(), nullptr);
  write_file(target + L"\\main.dll", "an older and longer main module");
  write_file(target + L"\\sub\\one.txt", "older one");
  std::string list;
  append_record(list, L"main.dll", "new");
  append_record(list, L"sub\\one.txt", "1");
  append_record(list, L"sub\\two.txt", "2");
  append_end_record(list);

  walk(list, launcher_role::parent);

  EXPECT_EQ(read_file(target + L"\\main.dll"), "new");
  EXPECT_EQ(read_file(target + L"\\sub\\one.txt"), "1");
  EXPECT_EQ(read_file(target + L"\\sub\\two.txt"), "2");
  // Both exist already: ERROR_ALREADY_EXISTS counts as made, once each.
  EXPECT_EQ(directory_calls, (std::vector<std::wstring>{target, target + L"\\sub"}));
}

TEST_F(FileExtraction, AListWithOnlyTheEndRecordCreatesNothing) {
  for (launcher_role role : {launcher_role::parent, launcher_role::child}) {
    SCOPED_TRACE(role == launcher_role::parent ? "parent" : "child");
    target_directory_begun = false;
    std::string list;
    append_end_record(list);
    walk(list, role);
    if (role == launcher_role::child) close_attached_data();
    EXPECT_TRUE(target_directory_begun);
    EXPECT_EQ(main_module_path[0], L'\0');
    EXPECT_FALSE(path_exists(target));
    EXPECT_TRUE(directory_calls.empty());
  }
}

TEST_F(FileExtraction, TheChildTakesTheFirstNameAndReadsNoFurther) {
  // The first record claims more contents than the frame holds and no end
  // record follows: only a reader that goes past the name would notice.
  std::string list;
  append_name_and_size(list, L"main.dll", 0xFFFFFFFFFFFFFFFFull);
  walk(list, launcher_role::child);
  close_attached_data();
  EXPECT_EQ(std::wstring(main_module_path), target + L"\\main.dll");
  EXPECT_FALSE(path_exists(target));
  EXPECT_TRUE(directory_calls.empty());
}

// The child reads only the first record's name: one that breaks the
// record name rule ends it as the parent's walk ends, rather than
// becoming the path of the module it loads.
TEST_F(FileExtraction, TheChildRefusesAnUnsafeFirstName) {
  for (const wchar_t *name : {L"..\\main.dll", L"sub\\..\\..\\main.dll", L"\\\\?\\C:\\main.dll", L"nul.dll"}) {
    SCOPED_TRACE(narrow(name));
    std::string list;
    append_record(list, name, "MZ");
    append_end_record(list);
    EXPECT_EXIT(walk(list, launcher_role::child), testing::ExitedWithCode(2),
                "Error, couldn't unpack file to target path\\. \\(\\[Error 123\\] ");
  }
}

TEST_F(FileExtraction, NamesUpToTheBufferSizeAreTaken) {
  std::wstring longest(RECORD_NAME_UNITS - 1, L'n');
  std::string list;
  append_record(list, longest, "x");
  append_end_record(list);
  walk(list, launcher_role::child);
  close_attached_data();
  EXPECT_EQ(std::wstring(main_module_path), target + L"\\" + longest);
}

BOOL WINAPI short_write_file(HANDLE file, LPCVOID buffer, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  write_sizes.push_back(bytes);
  return WriteFile(file, buffer, bytes < 1000 ? bytes : 1000, written, overlapped);
}

TEST_F(FileExtraction, ShortWritesAreFollowedByTheRest) {
  write_file_for_tests = short_write_file;
  std::string contents = make_contents(5, 70000);
  std::string list;
  append_record(list, L"main.dll", contents);
  append_end_record(list);
  walk(list, launcher_role::parent);
  EXPECT_EQ(read_file(target + L"\\main.dll"), contents);
  // Each 32,768-byte chunk takes 33 calls, the last 4,464 bytes take 5.
  EXPECT_EQ(write_sizes.size(), 33u + 33u + 5u);
  EXPECT_EQ(write_sizes[1], 32768u - 1000u) << "the second call asks for the rest";
}

// A close that waits, as one behind an on-access scanner does.
LONG waiting_closes = 0;
BOOL WINAPI waiting_close(HANDLE file) {
  Sleep(20);
  InterlockedIncrement(&waiting_closes);
  return CloseHandle(file);
}

// Closes that wait move to closing threads, which grow one at a time up to
// their limit; files are still written and stamped in order, flushed when
// asked, and every one is closed when the walk returns (each opens for
// this test alone: no handle is left).
TEST_F(FileExtraction, WaitingClosesMoveToClosingThreadsAndEndWithTheWalk) {
  struct row {
    const char *what;
    bool flush;
    uint64_t stamp;
  };
  const row rows[] = {{"closed", false, 0}, {"flushed and stamped", true, 126227808000000000ull + 20000000ull}};
  constexpr int FILES = 150;
  close_file_for_tests = waiting_close;
  int round = 0;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::wstring tree = temp + L"\\walk" + std::to_wstring(++round);
    copy_wide_bounded(target_directory, tree.c_str(), MAX_PATH_CHARS);
    main_module_path[0] = L'\0';
    flush_unpacked_files = r.flush;
    unpacked_file_time = r.stamp;
    std::string list;
    for (int i = 0; i < FILES; ++i) {
      append_record(list, L"folder" + std::to_wstring(i % 7) + L"\\file" + std::to_wstring(i), make_contents(i, 1000 + i));
    }
    append_end_record(list);
    int threads_before = closing_threads_started_for_tests();
    long on_threads_before = files_closed_on_threads_for_tests();
    waiting_closes = 0;

    walk(list, launcher_role::parent);

    EXPECT_EQ(waiting_closes, FILES);
    int threads = closing_threads_started_for_tests() - threads_before;
    EXPECT_GE(threads, 2) << "the pool grows while files pile up";
    EXPECT_LE(threads, 32) << "the pool's limit";
    EXPECT_GE(files_closed_on_threads_for_tests() - on_threads_before, FILES / 2);
    for (int i = 0; i < FILES; ++i) {
      std::wstring path = tree + L"\\folder" + std::to_wstring(i % 7) + L"\\file" + std::to_wstring(i);
      SCOPED_TRACE(narrow(path));
      HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, /*share=*/0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE) << "still open: " << GetLastError();
      FILETIME written;
      ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
      uint64_t time = static_cast<uint64_t>(written.dwHighDateTime) << 32 | written.dwLowDateTime;
      if (r.stamp != 0) {
        EXPECT_EQ(time, r.stamp);
      }
      CloseHandle(file);
      EXPECT_EQ(read_file(path), make_contents(i, 1000 + i));
    }
  }
}

BOOL WINAPI failing_write_file(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  SetLastError(ERROR_DISK_FULL);
  return FALSE;
}

BOOL WINAPI idle_write_file(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
  *written = 0;
  return TRUE;
}

TEST_F(FileExtraction, AFailedWriteEndsWithTheUnpackMessage) {
  struct row {
    const char *what;
    BOOL(WINAPI *write)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    const char *pattern;
  };
  const row rows[] = {
      {"WriteFile fails", failing_write_file, R"(^Error, couldn't unpack file to target path\. \(\[Error 112\] .+\))"},
      {"WriteFile succeeds writing nothing", idle_write_file,
       R"(^Error, couldn't unpack file to target path\. \(\[Error 29\] .+\))"},
  };
  std::string list;
  append_record(list, L"main.dll", "contents");
  append_end_record(list);
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    write_file_for_tests = r.write;
    EXPECT_EXIT(walk(list, launcher_role::parent), ::testing::ExitedWithCode(2), r.pattern);
  }
}

// A stand-in for CreateDirectoryW over an imaginary disk: a directory can
// be made when its parent exists (drive roots exist, the rest starts
// empty); drive Q: refuses everything.
std::set<std::wstring> fake_directories;
BOOL WINAPI fake_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  std::wstring directory = path;
  directory_calls.push_back(directory);
  if (fake_directories.count(directory) != 0) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return FALSE;
  }
  size_t separator = directory.rfind(L'\\');
  std::wstring parent = separator == std::wstring::npos ? L"" : directory.substr(0, separator);
  bool parent_exists = fake_directories.count(parent) != 0 || (parent.size() == 2 && parent[1] == L':');
  if (directory.rfind(L"Q:", 0) == 0 || !parent_exists) {
    SetLastError(directory.rfind(L"Q:", 0) == 0 ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  fake_directories.insert(directory);
  return TRUE;
}

class DirectoryCreation : public ::testing::Test {
 protected:
  void SetUp() override {
    forget_created_directories_for_tests();
    fake_directories.clear();
    directory_calls.clear();
    create_directory_for_tests = fake_create_directory;
  }
  void TearDown() override {
    create_directory_for_tests = CreateDirectoryW;
    allocate_directory_entry_for_tests = malloc;
  }
};

TEST_F(DirectoryCreation, ContainingDirectoriesAreMadeTopDownAsFarAsMissing) {
  struct row {
    std::wstring file_path;
    bool result;
    std::vector<std::wstring> calls;
  };
  const std::wstring h = home_directory();
  const row rows[] = {
      // No directory part: the first unit never counts as a separator.
      {L"f.txt", true, {}},
      {L"\\f.txt", true, {}},
      // The drive root counts as existing without a call.
      {L"C:\\f.txt", true, {}},
      {L"R:\\a\\f.txt", true, {L"R:\\a"}},
      {L"R:\\b\\c\\d\\f.txt", true, {L"R:\\b\\c\\d", L"R:\\b\\c", L"R:\\b", L"R:\\b\\c", L"R:\\b\\c\\d"}},
      // Already made: no call.
      {L"R:\\b\\c\\g.txt", true, {}},
      // The climb stops at {HOME} at the latest: the imaginary disk lacks
      // it, so only the list can stop the climb there.
      {h + L"\\x\\y\\f.txt", false, {h + L"\\x\\y", h + L"\\x", h + L"\\x", h + L"\\x\\y"}},
      // Refused all the way up to the drive root, which takes no call.
      {L"Q:\\x\\y\\f.txt", false, {L"Q:\\x\\y", L"Q:\\x", L"Q:\\x", L"Q:\\x\\y"}},
      // A relative top level that cannot be made is tried once more.
      {L"rel\\f.txt", false, {L"rel", L"rel"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(narrow(r.file_path));
    directory_calls.clear();
    EXPECT_EQ(create_containing_directories(r.file_path.c_str()), r.result);
    EXPECT_EQ(directory_calls, r.calls);
  }
}

TEST_F(DirectoryCreation, ADeepPathNeedsNoDeepStack) {
  // 2,000 missing levels: one path buffer per level would need 16 MB of
  // stack, far beyond a test program's.
  std::wstring path = L"R:";
  for (int i = 0; i < 2000; ++i) path += L"\\d";
  EXPECT_TRUE(create_containing_directories((path + L"\\f.txt").c_str()));
  EXPECT_EQ(fake_directories.count(path), 1u);
  EXPECT_EQ(directory_calls.size(), 2u * 2000u - 1u);
}

TEST_F(DirectoryCreation, EnsureDirectoryRules) {
  struct row {
    std::wstring path;
    bool result;
    size_t calls;  // CreateDirectoryW calls for this row
  };
  const std::wstring h = home_directory();
  const row rows[] = {
      {L"Q:", true, 0},  // a drive root, even one that refuses everything
      {L"Q:", true, 0},
      {L"Q:\\", false, 1},  // three units: no drive root
      {h, true, 0},         // {HOME} is the list's first entry
      {L"R:\\Dir", true, 1},
      {L"R:\\Dir", true, 0},
      {L"R:\\dir", true, 1},  // letter case counts: another entry
      {L"R:\\dir", true, 0},
      {L"R:\\Dir\\", true, 1},  // trailing characters are not normalised
      {L"Q:\\refused", false, 1},
      {L"Q:\\refused", false, 1},  // a refusal is not remembered
  };
  fake_directories.insert(L"R:\\dir");  // exists already: ERROR_ALREADY_EXISTS
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    const row &r = rows[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + narrow(r.path));
    directory_calls.clear();
    EXPECT_EQ(ensure_directory(r.path.c_str()), r.result);
    EXPECT_EQ(directory_calls.size(), r.calls);
  }
}

TEST_F(DirectoryCreation, TheListHoldsAtMost1024Entries) {
  // {HOME} and 1,023 further directories fill the list.
  for (int i = 0; i < CREATED_DIRECTORY_LIMIT - 1; ++i) {
    ASSERT_TRUE(ensure_directory((L"R:\\d" + std::to_wstring(i)).c_str()));
  }
  ASSERT_EQ(directory_calls.size(), static_cast<size_t>(CREATED_DIRECTORY_LIMIT - 1));
  directory_calls.clear();
  EXPECT_TRUE(ensure_directory(L"R:\\d0"));
  EXPECT_TRUE(ensure_directory((L"R:\\d" + std::to_wstring(CREATED_DIRECTORY_LIMIT - 2)).c_str()));
  EXPECT_TRUE(directory_calls.empty()) << "the last entry that fits is remembered";

  // A directory beyond the limit is made, but costs a call every time.
  EXPECT_TRUE(ensure_directory(L"R:\\over"));
  EXPECT_TRUE(ensure_directory(L"R:\\over"));
  EXPECT_EQ(directory_calls, (std::vector<std::wstring>{L"R:\\over", L"R:\\over"}));
}

void *no_memory(size_t) { return nullptr; }

TEST_F(DirectoryCreation, ADirectoryWhoseCopyCannotBeHadIsNotRemembered) {
  EXPECT_TRUE(ensure_directory(L"R:\\seeded"));  // seeds {HOME} first
  allocate_directory_entry_for_tests = no_memory;
  directory_calls.clear();
  EXPECT_TRUE(ensure_directory(L"R:\\a"));
  EXPECT_TRUE(ensure_directory(L"R:\\a"));
  EXPECT_EQ(directory_calls.size(), 2u);
  EXPECT_TRUE(ensure_directory(L"R:\\seeded"));
  EXPECT_EQ(directory_calls.size(), 2u) << "entries made before stay";
}

// The folder's DACL as the system reads it back: the trustee SIDs of its
// allowing entries with their inheritance flags.
struct folder_acl {
  std::vector<std::pair<std::string, BYTE>> allowed;  // SID text, ACE flags
};

folder_acl read_folder_acl(const std::wstring &path) {
  folder_acl out;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  if (descriptor == nullptr) return out;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto *ace = reinterpret_cast<ACCESS_ALLOWED_ACE *>(header);
    char *sid_text = nullptr;
    ConvertSidToStringSidA(&ace->SidStart, &sid_text);
    out.allowed.push_back({sid_text != nullptr ? sid_text : "?", header->AceFlags});
    LocalFree(sid_text);
  }
  LocalFree(descriptor);
  return out;
}

std::string own_user_sid() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char record[256];
  DWORD needed = 0;
  GetTokenInformation(token, TokenUser, record, sizeof record, &needed);
  CloseHandle(token);
  char *sid_text = nullptr;
  ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(record)->User.Sid, &sid_text);
  std::string out = sid_text != nullptr ? sid_text : "";
  LocalFree(sid_text);
  return out;
}

// The target directory is the parent's own: a protected DACL whose only
// entry of ours lets in the user the process runs as, inherited below, and
// no Everyone entry, which a folder made with default security carries
// under Wine. (Wine adds an entry of its own for SYSTEM and does not report
// the DACL's protected flag back; Wine's inheritance to files differs from
// Windows', so only the folder's entries are asserted.)
TEST_F(FileExtraction, TheTargetDirectoryIsMadeForTheUserAlone) {
  create_target_directory();
  EXPECT_TRUE(target_directory_begun.load());
  folder_acl acl = read_folder_acl(target);
  const std::pair<std::string, BYTE> user_entry{own_user_sid(), OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE};
  EXPECT_NE(std::find(acl.allowed.begin(), acl.allowed.end(), user_entry), acl.allowed.end());
  for (const auto &entry : acl.allowed) {
    EXPECT_TRUE(entry.first == own_user_sid() || entry.first == "S-1-5-18") << entry.first;
  }

  std::wstring plain = temp + L"\\plain";
  ASSERT_TRUE(CreateDirectoryW(plain.c_str(), nullptr));
  folder_acl plain_acl = read_folder_acl(plain);
  bool everyone = false;
  for (const auto &entry : plain_acl.allowed) everyone = everyone || entry.first == "S-1-1-0";
  EXPECT_TRUE(everyone) << "a folder made with default security shows an Everyone entry here";
}

// A target directory that exists already was not made by this run: the
// parent ends with a message and exit code 2 and writes nothing into it.
TEST_F(FileExtraction, AnExistingTargetDirectoryIsASquatNotASuccess) {
  ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
  write_file(target + L"\\planted.dll", "planted");
  EXPECT_EXIT(create_target_directory(), testing::ExitedWithCode(2),
              "Error, couldn't create target directory '.*\\\\t' \\(\\[Error 183\\] .*\\)");
  EXPECT_EQ(list_tree(target), std::vector<std::wstring>{L"planted.dll"});
  EXPECT_EQ(read_file(target + L"\\planted.dll"), "planted");
}

}  // namespace
