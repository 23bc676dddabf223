// The cached mode end to end: launchers built with --cache (their kept
// trees below TEMP\tavrin-cache\<product>, so that each test has its own),
// started with the user's token without elevation, as a user runs them.
// Wine runs every program elevated otherwise, and an elevated run does not
// use the cache.
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

#include <algorithm>
#include <regex>
#include <cwctype>
#include <string>
#include <vector>

#include "tests/support/process_runner.h"
#include "tests/support/test_files.h"

namespace {

std::wstring cache_root(const std::wstring &temp) { return temp + L"\\tavrin-cache\\Cached Example"; }

process_options cached_options(const wchar_t *exe, const std::wstring &arguments, const std::wstring &temp) {
  std::wstring launcher = fixture_path(exe);
  process_options options = launcher_start_options(launcher, quote_argument(launcher) + L" " + arguments, temp);
  options.limited_token = true;
  return options;
}

process_result run_cached(const std::wstring &arguments, const std::wstring &temp,
                          const wchar_t *exe = L"cached_example.exe") {
  return run_process(cached_options(exe, arguments, temp));
}

// The kept trees (folders named by a 16-digit content identifier) below
// the cache root.
std::vector<std::wstring> kept_trees(const std::wstring &temp) {
  std::vector<std::wstring> trees;
  for (const std::wstring &entry : list_tree(cache_root(temp))) {
    if (entry.size() == 17 && entry.back() == L'\\') trees.push_back(entry.substr(0, 16));
  }
  return trees;
}

// Entries directly in the cache root.
std::vector<std::wstring> root_entries(const std::wstring &temp) {
  std::vector<std::wstring> out;
  for (const std::wstring &entry : list_tree(cache_root(temp))) {
    size_t backslash = entry.find(L'\\');
    if (backslash == std::wstring::npos || backslash == entry.size() - 1) out.push_back(entry);
  }
  return out;
}

// Every file below root with its last write time.
std::vector<std::pair<std::wstring, ULONGLONG>> write_times(const std::wstring &root) {
  std::vector<std::pair<std::wstring, ULONGLONG>> out;
  for (const std::wstring &entry : list_tree(root)) {
    if (entry.back() == L'\\') continue;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW((root + L"\\" + entry).c_str(), GetFileExInfoStandard, &data);
    out.push_back({entry, (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                              data.ftLastWriteTime.dwLowDateTime});
  }
  return out;
}

// Sets the last write time of a file or folder.
bool set_write_time(const std::wstring &path, ULONGLONG time) {
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILETIME written{static_cast<DWORD>(time & 0xFFFFFFFFu), static_cast<DWORD>(time >> 32)};
  BOOL set = SetFileTime(handle, nullptr, nullptr, &written);
  CloseHandle(handle);
  return set != FALSE;
}

ULONGLONG now_filetime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

constexpr ULONGLONG FILETIME_DAY = 24ull * 60 * 60 * 10000000;

// The report without the lines that differ from run to run.
std::string stable_report(const std::string &out) {
  return std::regex_replace(out, std::regex("env TAVRIN_ONEFILE_PARENT [^\n]*\n"), "");
}

// A first run builds the kept tree and runs from it; a second run writes
// nothing (every write time stays), runs from the same tree, and passes
// its exit code on. No per-run folder appears in TEMP.
TEST(CachedMode, ASecondRunWritesNothingAndRunsFromTheKeptTree) {
  std::wstring temp = make_temp_dir(L"cache");
  process_result first = run_cached(L"--exit 3", temp);
  EXPECT_EQ(first.exit_code, 3u);
  EXPECT_EQ(first.err, "");
  std::vector<std::wstring> trees = kept_trees(temp);
  ASSERT_EQ(trees.size(), 1u);
  std::wstring tree = cache_root(temp) + L"\\" + trees[0];
  std::string quoted_tree = std::regex_replace(narrow(tree), std::regex("\\\\"), "\\\\");
  EXPECT_NE(first.out.find("main module \"" + quoted_tree + "\\\\example_app.dll\""), std::string::npos)
      << first.out;
  auto times = write_times(tree);
  Sleep(50);

  process_result second = run_cached(L"--exit 3", temp);
  EXPECT_EQ(second.exit_code, 3u);
  EXPECT_EQ(stable_report(second.out), stable_report(first.out));
  EXPECT_EQ(run_cached(L"--exit 0xC0000005", temp).exit_code, 0xC0000005u);
  EXPECT_EQ(write_times(tree), times);
  for (const std::wstring &entry : list_tree(temp)) EXPECT_EQ(entry.find(L"onefile_"), std::wstring::npos);
  remove_tree(temp);
}

// Each damage is found at the next start and repaired by a new tree before
// the application runs: it sees the right contents (its report lists every
// file with its contents), and no staging folder is left.
TEST(CachedMode, EveryDamageIsRepairedAtTheNextStart) {
  struct row {
    const char *name;
    void (*damage)(const std::wstring &tree, const std::wstring &root);
  };
  const row rows[] = {
      {"a file deleted", [](const std::wstring &tree, const std::wstring &) {
         DeleteFileW((tree + L"\\data\\greeting.txt").c_str());
       }},
      {"a file truncated", [](const std::wstring &tree, const std::wstring &) {
         std::string contents = read_file(tree + L"\\data\\nested\\numbers.txt");
         write_file(tree + L"\\data\\nested\\numbers.txt", contents.substr(0, contents.size() / 2));
       }},
      {"a file grown", [](const std::wstring &tree, const std::wstring &) {
         write_file(tree + L"\\data\\greeting.txt", read_file(tree + L"\\data\\greeting.txt") + "x");
       }},
      {"one byte changed", [](const std::wstring &tree, const std::wstring &) {
         std::string contents = read_file(tree + L"\\example_greeting.dll");
         contents[contents.size() / 2] ^= 0x01;
         write_file(tree + L"\\example_greeting.dll", contents);
       }},
      {"a folder removed", [](const std::wstring &tree, const std::wstring &) {
         remove_tree(tree + L"\\data\\nested");
       }},
      {"a staging folder left by a killed first run", [](const std::wstring &tree, const std::wstring &root) {
         std::wstring id = tree.substr(tree.size() - 16);
         std::wstring staging = root + L"\\" + id + L".staging-4294967292-AAAAAAAAAAA";
         CreateDirectoryW(staging.c_str(), nullptr);
         write_file(staging + L"\\example_app.dll", "half");
         remove_tree(tree);
       }},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::wstring temp = make_temp_dir(L"cache-damage");
    process_result pristine = run_cached(L"", temp);
    ASSERT_EQ(pristine.exit_code, 0u) << pristine.out << pristine.err;
    std::wstring tree = cache_root(temp) + L"\\" + kept_trees(temp).at(0);
    r.damage(tree, cache_root(temp));

    process_result repaired = run_cached(L"", temp);
    EXPECT_EQ(repaired.exit_code, 0u) << repaired.err;
    EXPECT_EQ(stable_report(repaired.out), stable_report(pristine.out));
    process_result again = run_cached(L"", temp);
    EXPECT_EQ(stable_report(again.out), stable_report(pristine.out));
    // Sorted: '.' before '\\'.
    std::vector<std::wstring> expected = {kept_trees(temp).at(0) + L".in-use", kept_trees(temp).at(0) + L".pending",
                                          kept_trees(temp).at(0) + L"\\"};
    EXPECT_EQ(root_entries(temp), expected);
    remove_tree(temp);
  }
}

// A build of many files is checked in batches on several threads at once
// (on a machine of two processors or more): damage in the first batch, in
// one in the middle or in the last is found all the same, and repaired
// before the application runs. Runs of an undamaged tree write nothing.
TEST(CachedMode, DamageAnywhereInATreeOfManyFilesIsRepaired) {
  struct row {
    const char *name;
    const wchar_t *file;  // below the tree
    bool remove;          // removed, or grown by a byte
  };
  const row rows[] = {
      {"the first batch: a data file of the example grown", L"data\\greeting.txt", false},
      {"a batch in the middle: a file removed", L"many\\d1\\e3\\f140.txt", true},
      {"the last batch: the last file grown", L"many\\d3\\e3\\f319.txt", false},
  };
  const wchar_t *exe = L"cached_example_many.exe";
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::wstring temp = make_temp_dir(L"cache-many");
    process_result pristine = run_cached(L"", temp, exe);
    ASSERT_EQ(pristine.exit_code, 0u) << pristine.out << pristine.err;
    ASSERT_NE(pristine.out.find("file \"many\\\\d3\\\\e3\\\\f319.txt\" 9"), std::string::npos) << pristine.out;
    std::wstring tree = cache_root(temp) + L"\\" + kept_trees(temp).at(0);
    std::vector<std::pair<std::wstring, ULONGLONG>> built = write_times(tree);
    process_result warm = run_cached(L"", temp, exe);
    EXPECT_EQ(stable_report(warm.out), stable_report(pristine.out));
    EXPECT_EQ(write_times(tree), built);

    std::wstring file = tree + L"\\" + r.file;
    if (r.remove) {
      ASSERT_TRUE(DeleteFileW(file.c_str()));
    } else {
      write_file(file, read_file(file) + "x");
    }
    process_result repaired = run_cached(L"", temp, exe);
    EXPECT_EQ(repaired.exit_code, 0u) << repaired.err;
    EXPECT_EQ(stable_report(repaired.out), stable_report(pristine.out));
    EXPECT_EQ(write_times(cache_root(temp) + L"\\" + kept_trees(temp).at(0)), built);
    remove_tree(temp);
  }
}

// At a warm start of a build of many files, a helper thread of the check
// goes on to the sweep: an old version unused for days is removed all the
// same, before the process ends, and the running version's tree stays.
TEST(CachedMode, AWarmStartOfManyFilesSweepsOldVersions) {
  std::wstring temp = make_temp_dir(L"cache-many-sweep");
  ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
  std::wstring old_id = kept_trees(temp).at(0);
  process_result first = run_cached(L"", temp, L"cached_example_many.exe");
  ASSERT_EQ(first.exit_code, 0u) << first.err;
  ASSERT_EQ(kept_trees(temp).size(), 2u);
  std::wstring old_tree = cache_root(temp) + L"\\" + old_id;
  ASSERT_TRUE(set_write_time(old_tree + L".in-use", now_filetime() - 4 * FILETIME_DAY));

  process_result warm = run_cached(L"", temp, L"cached_example_many.exe");
  EXPECT_EQ(warm.exit_code, 0u) << warm.err;
  EXPECT_EQ(stable_report(warm.out), stable_report(first.out));
  EXPECT_FALSE(path_exists(old_tree));
  ASSERT_EQ(kept_trees(temp).size(), 1u);
  EXPECT_NE(kept_trees(temp).at(0), old_id);
  remove_tree(temp);
}

// Names that Windows changes when it reads them as a path (a folder and a
// file ending in a dot) would be written under another name than the
// block's: the first run refuses them as every run does, before it makes
// anything for them, and keeps no tree.
TEST(CachedMode, NamesThatWindowsWouldStripAreRefusedAtTheFirstRun) {
  const wchar_t *exe = L"cached_example_odd_names.exe";
  std::wstring temp = make_temp_dir(L"cache-odd");
  process_result first = run_cached(L"", temp, exe);
  EXPECT_EQ(first.exit_code, 2u) << first.out << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_TRUE(std::regex_match(first.err, std::regex("Error, couldn't unpack file to target path\\. "
                                                     "\\(\\[Error 123\\] .*\\)\r\n")))
      << first.err;
  EXPECT_TRUE(kept_trees(temp).empty());
  for (const std::wstring &entry : root_entries(temp)) {
    EXPECT_EQ(entry.find(L"staging"), std::wstring::npos) << narrow(entry);
  }
  remove_tree(temp);
}

// Changes a kept file's contents and puts its write time back: the default
// check (size and write time) passes it, as it passes a tree that someone
// else planted with the build's sizes and write time.
void change_keeping_stamp(const std::wstring &file) {
  WIN32_FILE_ATTRIBUTE_DATA before{};
  ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &before));
  std::string contents = read_file(file);
  contents[0] ^= 0x20;
  write_file(file, contents);
  HANDLE handle = CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  SetFileTime(handle, nullptr, nullptr, &before.ftLastWriteTime);
  CloseHandle(handle);
}

// The default check reads each file's size and write time; a change that
// puts the write time back (a tool that keeps times, or one that means to)
// passes it. A launcher built with --cache-check hash reads every file's
// contents too, and repairs even that.
TEST(CachedMode, TheHashCheckAlsoCatchesAChangeThatKeepsTheWriteTime) {
  std::wstring temp = make_temp_dir(L"cache-hash");
  process_result pristine = run_cached(L"", temp, L"cached_example_hash.exe");
  ASSERT_EQ(pristine.exit_code, 0u) << pristine.err;
  std::wstring file = cache_root(temp) + L"\\" + kept_trees(temp).at(0) + L"\\data\\greeting.txt";
  ASSERT_NO_FATAL_FAILURE(change_keeping_stamp(file));

  process_result repaired = run_cached(L"", temp, L"cached_example_hash.exe");
  EXPECT_EQ(repaired.exit_code, 0u);
  EXPECT_EQ(stable_report(repaired.out), stable_report(pristine.out));
  remove_tree(temp);
}

// Eight first runs at once: every one succeeds with the right output, one
// tree remains, and no staging folder is left.
TEST(CachedMode, EightSimultaneousFirstRunsAllSucceed) {
  // The example, and a build checked on several threads (whose helpers the
  // first check lets go, and whose losers check the winner's tree alone).
  for (const wchar_t *exe : {L"cached_example.exe", L"cached_example_many.exe"}) {
    SCOPED_TRACE(narrow(exe));
    std::wstring temp = make_temp_dir(L"cache-race");
    running_process runs[8];
    for (running_process &run : runs) ASSERT_TRUE(start_process(cached_options(exe, L"--exit 5", temp), run));
    std::string reference;
    for (running_process &run : runs) {
      process_result result = finish_process(run, 120000);
      EXPECT_EQ(result.exit_code, 5u) << result.out << result.err;
      EXPECT_EQ(result.err, "");
      if (reference.empty()) reference = stable_report(result.out);
      EXPECT_EQ(stable_report(result.out), reference);
    }
    ASSERT_EQ(kept_trees(temp).size(), 1u);
    std::vector<std::wstring> expected = {kept_trees(temp)[0] + L".in-use", kept_trees(temp)[0] + L".pending",
                                          kept_trees(temp)[0] + L"\\"};
    EXPECT_EQ(root_entries(temp), expected);
    remove_tree(temp);
  }
}

// A new build of the same product removes the old version's tree once no
// run of it holds it (and it has not been used for days, here put back by
// the test); an old version that runs keeps its tree.
TEST(CachedMode, ANewBuildRemovesTheOldTreeOnlyWhenItIsNotInUse) {
  std::wstring temp = make_temp_dir(L"cache-versions");
  ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
  std::wstring old_id = kept_trees(temp).at(0);
  std::wstring old_marker = cache_root(temp) + L"\\" + old_id + L".in-use";

  running_process old_run;
  ASSERT_TRUE(start_process(cached_options(L"cached_example.exe", L"--sleep 60000", temp), old_run));
  for (int i = 0; i < 1200 && read_file(old_run.out_path).find("exit 0\n") == std::string::npos; ++i) Sleep(50);
  ASSERT_TRUE(set_write_time(old_marker, now_filetime() - 10 * FILETIME_DAY));
  process_result new_run = run_cached(L"", temp, L"cached_example_v2.exe");
  EXPECT_EQ(new_run.exit_code, 0u) << new_run.err;
  EXPECT_NE(new_run.out.find("version\\\\two.txt"), std::string::npos);
  EXPECT_EQ(kept_trees(temp).size(), 2u) << "the running old version kept its tree";
  EXPECT_TRUE(path_exists(cache_root(temp) + L"\\" + old_id + L"\\example_app.dll"));

  TerminateProcess(old_run.info.hProcess, 0);
  finish_process(old_run, 10000);
  ASSERT_TRUE(set_write_time(old_marker, now_filetime() - 10 * FILETIME_DAY));
  EXPECT_EQ(run_cached(L"", temp, L"cached_example_v2.exe").exit_code, 0u);
  std::vector<std::wstring> trees = kept_trees(temp);
  ASSERT_EQ(trees.size(), 1u);
  EXPECT_NE(trees[0], old_id);
  remove_tree(temp);
}

// Two versions started in turn keep both trees: the other version goes only
// once its last use (its in-use marker's write time, which every start
// sets; without a marker, its tree folder's own) is more than 3 days old.
TEST(CachedMode, AnOldVersionIsRemovedOnlyWhenUnusedForDays) {
  struct row {
    const char *name;
    double marker_age_days;  // < 0: the marker is deleted
    double tree_age_days;    // < 0: the tree folder's time is left as it is
    bool removed;
  };
  const row rows[] = {
      {"used just now", 0, -1, false},
      {"used 2 days ago", 2, -1, false},
      {"used 4 days ago", 4, -1, true},
      {"used 4 days ago, its tree written since", 4, 0, true},
      {"no marker, tree folder written just now", -1, -1, false},
      {"no marker, tree folder 4 days old", -1, 4, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::wstring temp = make_temp_dir(L"cache-idle");
    ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
    std::wstring old_id = kept_trees(temp).at(0);
    std::wstring old_tree = cache_root(temp) + L"\\" + old_id;
    std::wstring old_marker = old_tree + L".in-use";
    ULONGLONG now = now_filetime();
    if (r.marker_age_days < 0) {
      ASSERT_TRUE(DeleteFileW(old_marker.c_str()));
    } else {
      ASSERT_TRUE(set_write_time(old_marker, now - static_cast<ULONGLONG>(r.marker_age_days * FILETIME_DAY)));
    }
    if (r.tree_age_days >= 0) {
      ASSERT_TRUE(set_write_time(old_tree, now - static_cast<ULONGLONG>(r.tree_age_days * FILETIME_DAY)));
    }

    process_result new_run = run_cached(L"", temp, L"cached_example_v2.exe");
    EXPECT_EQ(new_run.exit_code, 0u) << new_run.err;
    EXPECT_EQ(path_exists(old_tree), !r.removed);
    EXPECT_EQ(kept_trees(temp).size(), r.removed ? 1u : 2u);
    remove_tree(temp);
  }
}

// Switching back and forth between two versions used recently costs no
// first run: each start finds its own tree whole and writes nothing.
TEST(CachedMode, SwitchingBetweenTwoRecentVersionsRebuildsNothing) {
  std::wstring temp = make_temp_dir(L"cache-switch");
  ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
  ASSERT_EQ(run_cached(L"", temp, L"cached_example_v2.exe").exit_code, 0u);
  ASSERT_EQ(kept_trees(temp).size(), 2u);
  std::vector<std::vector<std::pair<std::wstring, ULONGLONG>>> times;
  for (const std::wstring &id : kept_trees(temp)) times.push_back(write_times(cache_root(temp) + L"\\" + id));
  for (const wchar_t *exe : {L"cached_example.exe", L"cached_example_v2.exe", L"cached_example.exe"}) {
    EXPECT_EQ(run_cached(L"", temp, exe).exit_code, 0u);
  }
  std::vector<std::wstring> ids = kept_trees(temp);
  ASSERT_EQ(ids.size(), 2u);
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(write_times(cache_root(temp) + L"\\" + ids[i]), times[i]);
  remove_tree(temp);
}

// Every kept file carries the stamp fixed at build time: a date between
// 2001-01-01 and mid-2009 in even seconds, never in the future (which
// confuses file managers, backup and clean-up tools).
TEST(CachedMode, KeptFilesAreDatedInThePast) {
  std::wstring temp = make_temp_dir(L"cache-stamp");
  ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
  const ULONGLONG year_2001 = 126227808000000000ull;
  const ULONGLONG end = year_2001 + 0x7FFFFFFull * 2 * 10000000;  // 2009-07-04
  auto times = write_times(cache_root(temp) + L"\\" + kept_trees(temp).at(0));
  ASSERT_FALSE(times.empty());
  for (const auto &[name, time] : times) {
    SCOPED_TRACE(narrow(name));
    EXPECT_GE(time, year_2001);
    EXPECT_LE(time, end);
    EXPECT_LT(time, now_filetime());
    EXPECT_EQ((time - year_2001) % 20000000, 0u);
    EXPECT_EQ(time, times.front().second);
  }
  remove_tree(temp);
}

bool has_everyone_entry(const std::wstring &path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return true;
  }
  bool everyone = false;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER *header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void **>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    char *sid = nullptr;
    ConvertSidToStringSidA(&reinterpret_cast<ACCESS_ALLOWED_ACE *>(header)->SidStart, &sid);
    everyone = everyone || (sid != nullptr && std::string(sid) == "S-1-1-0");
    LocalFree(sid);
  }
  LocalFree(descriptor);
  return everyone;
}

// The cache root and every tree in it are the user's alone (no Everyone
// entry, which a folder made with default security carries under Wine); a
// folder made with default security beside it shows the difference.
TEST(CachedMode, TheCacheRootIsTheUsersAlone) {
  std::wstring temp = make_temp_dir(L"cache-owner");
  ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
  EXPECT_FALSE(has_everyone_entry(cache_root(temp)));
  EXPECT_FALSE(has_everyone_entry(cache_root(temp) + L"\\" + kept_trees(temp).at(0)));
  EXPECT_TRUE(has_everyone_entry(temp + L"\\tavrin-cache"));
  remove_tree(temp);
}

// The SID of the user the test runs as (the launcher's, too).
std::vector<unsigned char> read_own_user() {
  HANDLE token = nullptr;
  std::vector<unsigned char> record(256);
  DWORD size = 0;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, record.data(), static_cast<DWORD>(record.size()), &size));
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER *>(record.data())->User.Sid;
  return std::vector<unsigned char>(static_cast<unsigned char *>(sid),
                                    static_cast<unsigned char *>(sid) + GetLengthSid(sid));
}

// Sets a protected DACL on path: the user may do anything, and Everyone
// may add files and folders (the case of a shared temporary or data
// folder). Wine keeps a file's security as its Unix mode bits: it shows
// this as an Everyone entry with every write right (0x1301ff), and it
// cannot show an entry for another group or user.
bool let_everyone_add(const std::wstring &path) {
  std::vector<unsigned char> user = read_own_user();
  PSID everyone = nullptr;
  ConvertStringSidToSidW(L"S-1-1-0", &everyone);
  alignas(8) unsigned char acl_bytes[256];
  auto *acl = reinterpret_cast<ACL *>(acl_bytes);
  bool done = InitializeAcl(acl, sizeof acl_bytes, ACL_REVISION) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS,
                                    user.data()) &&
              AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                                    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
                                    everyone) &&
              SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    acl, nullptr) == ERROR_SUCCESS;
  LocalFree(everyone);
  return done;
}

// Wine keeps no NULL DACL: it stores an Everyone entry with write rights.
bool set_null_dacl(const std::wstring &path) {
  return SetNamedSecurityInfoW(const_cast<wchar_t *>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, /*dacl=*/nullptr, nullptr) == ERROR_SUCCESS;
}

// The report's lines that show what the application found beside it.
std::string file_lines(const std::string &out) {
  std::string lines;
  std::regex line("(greeting|file) [^\n]*\n");
  for (std::sregex_iterator i(out.begin(), out.end(), line), end; i != end; ++i) lines += i->str();
  return lines;
}

std::string escaped_path(const std::wstring &path) { return std::regex_replace(narrow(path), std::regex("\\\\"), "\\\\"); }

// A cache root that others may write is never used and never written into:
// the run unpacks into a per-run folder (the child, told by the time value
// in the environment, takes the same), the application finds the build's
// files and not the tree planted in the root, and the root keeps every
// entry and write time. Wine cannot show a root of another owner (it keeps
// every file's owner as the user) nor a real NULL DACL; see
// owner_check_test for those.
TEST(CachedMode, ARootThatOthersMayWriteIsNeverUsedNorWrittenInto) {
  struct row {
    const char *name;
    void (*expose)(const std::wstring &temp);
  };
  const row rows[] = {
      {"a root made by another, Everyone may add to it, a tree planted in it", [](const std::wstring &temp) {
         std::wstring source = make_temp_dir(L"cache-source");
         ASSERT_EQ(run_cached(L"", source).exit_code, 0u);
         std::wstring id = kept_trees(source).at(0);
         ASSERT_TRUE(CreateDirectoryW((temp + L"\\tavrin-cache").c_str(), nullptr));
         ASSERT_TRUE(CreateDirectoryW(cache_root(temp).c_str(), nullptr));
         ASSERT_TRUE(let_everyone_add(cache_root(temp)));
         std::wstring from = cache_root(source) + L"\\" + id;
         std::wstring to = cache_root(temp) + L"\\" + id;
         ASSERT_TRUE(CreateDirectoryW(to.c_str(), nullptr));
         for (const std::wstring &entry : list_tree(from)) {
           if (entry.back() == L'\\') {
             ASSERT_TRUE(CreateDirectoryW((to + L"\\" + entry).c_str(), nullptr));
           } else {
             ASSERT_TRUE(CopyFileW((from + L"\\" + entry).c_str(), (to + L"\\" + entry).c_str(), TRUE));
           }
         }
         remove_tree(source);
       }},
      {"a kept tree, then Everyone may add to the root", [](const std::wstring &temp) {
         ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
         ASSERT_TRUE(let_everyone_add(cache_root(temp)));
       }},
      {"a kept tree, then the root's DACL set to NULL", [](const std::wstring &temp) {
         ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
         ASSERT_TRUE(set_null_dacl(cache_root(temp)));
       }},
      {"a kept tree, then Everyone may write its in-use marker", [](const std::wstring &temp) {
         ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
         ASSERT_TRUE(let_everyone_add(cache_root(temp) + L"\\" + kept_trees(temp).at(0) + L".in-use"));
       }},
  };
  std::wstring reference_temp = make_temp_dir(L"cache-reference");
  process_result reference = run_cached(L"", reference_temp);
  ASSERT_EQ(reference.exit_code, 0u) << reference.err;
  remove_tree(reference_temp);
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::wstring temp = make_temp_dir(L"cache-exposed");
    r.expose(temp);
    if (HasFatalFailure()) return;
    std::wstring root = cache_root(temp);
    change_keeping_stamp(root + L"\\" + kept_trees(temp).at(0) + L"\\data\\greeting.txt");
    std::vector<std::wstring> entries = list_tree(root);
    auto times = write_times(root);

    process_result result = run_cached(L"", temp);
    EXPECT_EQ(result.exit_code, 0u);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("main module \"" + escaped_path(temp) + "\\\\onefile_"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("env TAVRIN_ONEFILE_TIME_US (unset)"), std::string::npos) << result.out;
    EXPECT_EQ(file_lines(result.out), file_lines(reference.out));
    EXPECT_EQ(list_tree(root), entries);
    EXPECT_EQ(write_times(root), times);
    for (const std::wstring &entry : list_tree(temp)) EXPECT_EQ(entry.find(L"onefile_"), std::wstring::npos);
    remove_tree(temp);
  }
}

// Below a root of the user's alone, a kept tree that others may write is
// not run: it is built anew, for the user alone, before the application
// runs from it.
TEST(CachedMode, AKeptTreeThatOthersMayWriteIsBuiltAnew) {
  std::wstring temp = make_temp_dir(L"cache-tree-exposed");
  process_result pristine = run_cached(L"", temp);
  ASSERT_EQ(pristine.exit_code, 0u) << pristine.err;
  std::wstring id = kept_trees(temp).at(0);
  std::wstring tree = cache_root(temp) + L"\\" + id;
  change_keeping_stamp(tree + L"\\data\\greeting.txt");
  ASSERT_TRUE(let_everyone_add(tree));
  ASSERT_TRUE(has_everyone_entry(tree));

  process_result result = run_cached(L"", temp);
  EXPECT_EQ(result.exit_code, 0u) << result.err;
  EXPECT_EQ(stable_report(result.out), stable_report(pristine.out));
  EXPECT_FALSE(has_everyone_entry(tree));
  std::vector<std::wstring> expected = {id + L".in-use", id + L".pending", id + L"\\"};
  EXPECT_EQ(root_entries(temp), expected);
  remove_tree(temp);
}

// A link in the tree's place is removed as a link: the folder it points to
// keeps its file. Windows removes the link and builds the tree anew; Wine
// cannot remove such a link through Windows calls, and the run ends with a
// message instead of running from it.
TEST(CachedMode, ALinkInPlaceOfTheTreeIsNeverFollowed) {
  std::wstring temp = make_temp_dir(L"cache-link");
  ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
  std::wstring id = kept_trees(temp).at(0);
  std::wstring tree = cache_root(temp) + L"\\" + id;
  remove_tree(tree);
  std::wstring outside = make_temp_dir(L"cache-outside");
  write_file(outside + L"\\example_app.dll", "not the application");
  ASSERT_TRUE(make_unix_link(outside, tree));

  // Under Wine every start fails the same way; none leaves its staging
  // folder (a full copy of the tree) behind.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    process_result result = run_cached(L"", temp);
    EXPECT_EQ(read_file(outside + L"\\example_app.dll"), "not the application");
    EXPECT_EQ(list_tree(outside), std::vector<std::wstring>{L"example_app.dll"});
    if (result.exit_code != 0) {
      EXPECT_EQ(result.exit_code, 2u);
      EXPECT_TRUE(std::regex_match(result.err, std::regex("Error, couldn't replace the damaged cached copy '.*' "
                                                          "\\(\\[Error [0-9]+\\] .*\\)\r\n")))
          << result.err;
      EXPECT_EQ(result.out, "");
    }
    for (const std::wstring &entry : root_entries(temp)) {
      EXPECT_EQ(entry.find(L".staging-"), std::wstring::npos) << narrow(entry);
    }
  }
  remove_tree(temp);
  remove_tree(outside);
}

// A folder inside the kept tree replaced by a link to a copy with the right
// sizes and write times would pass the file checks, and the application
// would load code from outside the owner-only tree. The check refuses the
// tree without entering the link, and the tree is built anew; the copy
// the link points to stays as it was.
TEST(CachedMode, AFolderReplacedByALinkToACopyIsRefusedAndRebuilt) {
  std::wstring temp = make_temp_dir(L"cache-inner-link");
  process_result pristine = run_cached(L"", temp);
  ASSERT_EQ(pristine.exit_code, 0u) << pristine.err;
  std::wstring tree = cache_root(temp) + L"\\" + kept_trees(temp).at(0);
  std::wstring nested = tree + L"\\data\\nested";
  std::wstring copy = make_temp_dir(L"cache-copy");
  auto nested_times = write_times(nested);
  ASSERT_FALSE(nested_times.empty());
  for (const auto &[name, time] : nested_times) {
    write_file(copy + L"\\" + name, read_file(nested + L"\\" + name));
    ASSERT_TRUE(set_write_time(copy + L"\\" + name, time));
  }
  ASSERT_EQ(write_times(copy), nested_times);
  ASSERT_TRUE(remove_tree(nested));
  ASSERT_TRUE(make_unix_link(copy, nested));

  process_result result = run_cached(L"", temp);
  EXPECT_EQ(result.exit_code, 0u) << result.err;
  EXPECT_EQ(stable_report(result.out), stable_report(pristine.out));
  // Rebuilt: a real folder where the link was, with the build's files.
  WIN32_FIND_DATAW own{};
  HANDLE listing = FindFirstFileW(nested.c_str(), &own);
  ASSERT_NE(listing, INVALID_HANDLE_VALUE);
  FindClose(listing);
  EXPECT_EQ(own.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(write_times(nested), nested_times);
  // The copy was not touched: the same files, contents and times.
  EXPECT_EQ(write_times(copy), nested_times);
  for (const auto &[name, time] : nested_times) {
    EXPECT_EQ(read_file(copy + L"\\" + name), read_file(nested + L"\\" + name));
  }
  remove_tree(temp);
  remove_tree(copy);
}

// An elevated run (Wine's default token) does not use the cache: it
// unpacks into a per-run folder in TEMP, removed at the end, and makes no
// cache root.
TEST(CachedMode, AnElevatedRunUnpacksPerRun) {
  std::wstring temp = make_temp_dir(L"cache-elevated");
  process_options options = cached_options(L"cached_example.exe", L"", temp);
  options.limited_token = false;
  process_result result = run_process(options);
  EXPECT_EQ(result.exit_code, 0u);
  std::string quoted_temp = std::regex_replace(narrow(temp), std::regex("\\\\"), "\\\\");
  EXPECT_NE(result.out.find("main module \"" + quoted_temp + "\\\\onefile_"), std::string::npos) << result.out;
  EXPECT_TRUE(list_tree(temp).empty());
  remove_tree(temp);
}

// A cache root that the launcher cannot expand (tavrin refuses to write
// one; this launcher was written --unchecked) ends every cached run with
// the path spec named on standard error and the abort, writing nothing; an
// elevated run, which unpacks per run, never expands it.
TEST(CachedMode, ARootThatCannotBeExpandedIsNamedBeforeTheAbort) {
  struct row {
    bool limited_token;
    bool expands_root;
  };
  for (const row &r : {row{true, true}, row{false, false}}) {
    SCOPED_TRACE(r.limited_token ? "not elevated" : "elevated");
    std::wstring temp = make_temp_dir(L"cache-bad-root");
    process_options options = cached_options(L"cached_bad_root.exe", L"", temp);
    options.limited_token = r.limited_token;
    process_result result = run_process(options);
    if (r.expands_root) {
      EXPECT_EQ(result.exit_code, static_cast<DWORD>(STATUS_STACK_BUFFER_OVERRUN)) << std::hex << result.exit_code;
      EXPECT_EQ(result.err, "Error, couldn't runtime expand spec '{CACHEDIR}\\x'.\r\n");
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_EQ(result.exit_code, 0u) << result.out << result.err;
    }
    EXPECT_TRUE(list_tree(temp).empty());
    remove_tree(temp);
  }
}

// Ctrl-C while the application runs from the kept tree is the
// application's own, as it is for any program on the console: the launcher
// runs it in its own process and, with nothing to delete at the end, keeps
// no handler. One that ignores the event runs on and ends with its own
// exit code; one that does not is ended by the event. The tree stays as it
// was (the next run writes nothing).
TEST(CachedMode, CtrlCIsTheApplicationsOwnAndKeepsTheTree) {
  struct row {
    const char *name;
    const wchar_t *arguments;
    bool ignored;
  };
  const row rows[] = {
      {"an application that ignores Ctrl-C", L"--sleep 8000 --ignore-ctrl-c --exit 7", true},
      {"an application that does not", L"--sleep 60000 --exit 7", false},
  };
  use_own_console();
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::wstring temp = make_temp_dir(L"cache-ctrl-c");
    ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
    std::wstring tree = cache_root(temp) + L"\\" + kept_trees(temp).at(0);
    auto times = write_times(tree);

    running_process launcher;
    ASSERT_TRUE(start_process(cached_options(L"cached_example.exe", r.arguments, temp), launcher));
    for (int i = 0; i < 1200 && read_file(launcher.out_path).find("exit 7\n") == std::string::npos; ++i) Sleep(50);
    send_ctrl_c();
    process_result result = finish_process(launcher, 30000);
    EXPECT_FALSE(result.timed_out);
    if (r.ignored) {
      EXPECT_EQ(result.exit_code, 7u);
    } else {
      EXPECT_NE(result.exit_code, 7u);
    }
    EXPECT_EQ(write_times(tree), times);
    EXPECT_EQ(run_cached(L"", temp).exit_code, 0u);
    EXPECT_EQ(write_times(tree), times);
    remove_tree(temp);
  }
}

// The names of the modules loaded in a running process, lower case.
std::vector<std::wstring> loaded_modules(HANDLE process) {
  HMODULE modules[1024];
  DWORD bytes = 0;
  std::vector<std::wstring> names;
  if (!K32EnumProcessModules(process, modules, sizeof modules, &bytes)) return names;
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 1024; ++i) {
    wchar_t name[MAX_PATH] = L"";
    K32GetModuleBaseNameW(process, modules[i], name, MAX_PATH);
    std::wstring lower = name;
    for (wchar_t &c : lower) c = static_cast<wchar_t>(towlower(c));
    names.push_back(lower);
  }
  return names;
}

// The report line of one variable: its value quoted, or "(unset)".
std::string variable_line(const char *name, const std::string &quoted_value) {
  return std::string("env ") + name + " " + quoted_value + "\n";
}

// With the tree kept (built by this run, or found whole), the launcher's
// own process loads the main module and runs it: no second launcher
// process. The application sees what a child sees: the launcher's full
// path first, TAVRIN_ONEFILE_PARENT the id of the launcher's process
// (here its only one), the launcher's folder and its first argument as
// given, no time or token values. An elevated run keeps the two processes.
TEST(CachedMode, TheLauncherRunsTheApplicationInItsOwnProcess) {
  struct row {
    const char *name;
    bool first_run;
    bool limited_token;
    bool own_process;
  };
  const row rows[] = {
      {"a first run, which builds the tree", true, true, true},
      {"a warm start", false, true, true},
      {"an elevated run", false, false, false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::wstring temp = make_temp_dir(L"cache-one-process");
    if (!r.first_run) {
      ASSERT_EQ(run_cached(L"", temp).exit_code, 0u);
    }
    std::wstring launcher_path = fixture_path(L"cached_example.exe");
    process_options options =
        launcher_start_options(launcher_path, L"cached_example --sleep 60000 \"two words\"", temp);
    options.limited_token = r.limited_token;
    running_process launcher;
    ASSERT_TRUE(start_process(options, launcher));
    for (int i = 0; i < 1200 && read_file(launcher.out_path).find("exit 0\n") == std::string::npos; ++i) Sleep(50);
    std::vector<std::wstring> modules = loaded_modules(launcher.info.hProcess);
    TerminateProcess(launcher.info.hProcess, 0);
    process_result result = finish_process(launcher, 30000);
    EXPECT_EQ(std::count(modules.begin(), modules.end(), L"example_app.dll"), r.own_process ? 1 : 0);

    std::string out = result.out;
    EXPECT_NE(out.find("argc 4\nargv[0] \"" + escaped_path(launcher_path) + "\"\nargv[1] \"--sleep\"\n"
                       "argv[2] \"60000\"\nargv[3] \"two words\"\nargv[4] null\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(variable_line("TAVRIN_ONEFILE_PARENT", "\"" + std::to_string(result.process_id) + "\"")),
              std::string::npos)
        << out;
    std::wstring folder = launcher_path.substr(0, launcher_path.find_last_of(L'\\'));
    EXPECT_NE(out.find(variable_line("TAVRIN_ONEFILE_DIRECTORY", "\"" + escaped_path(folder) + "\"")),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(variable_line("TAVRIN_ORIGINAL_ARGV0", "\"cached_example\"")), std::string::npos) << out;
    EXPECT_NE(out.find(variable_line("TAVRIN_ONEFILE_START", "(unset)")), std::string::npos) << out;
    if (r.own_process) {
      EXPECT_NE(out.find(variable_line("TAVRIN_ONEFILE_TIME_US", "(unset)")), std::string::npos) << out;
      EXPECT_NE(out.find(variable_line("TAVRIN_ONEFILE_RANDOM", "(unset)")), std::string::npos) << out;
    }
    remove_tree(temp);
  }
}

// The system's start, as a FILETIME.
ULONGLONG system_start_filetime() { return now_filetime() - GetTickCount64() * 10000; }

// What a crash of the system can leave of a new tree whose data never
// reached the disk: every file of the right size and write time, its
// contents zeros.
void zero_keeping_stamps(const std::wstring &tree) {
  for (const auto &[name, time] : write_times(tree)) {
    std::string path_contents = read_file(tree + L"\\" + name);
    write_file(tree + L"\\" + name, std::string(path_contents.size(), '\0'));
    ASSERT_TRUE(set_write_time(tree + L"\\" + name, time));
  }
}

// A first run does not flush each file before the application starts; its
// pending record beside the tree, on disk first, dates the build. At the
// first start after a restart of the system the contents of a tree built
// before it are checked once: zeroed contents (a crash before the data
// reached the disk) are built anew before the application runs, whole
// ones are kept (nothing written) and the record goes, so later starts
// check sizes and times only. The restart is shown by dating the record
// before the system's start.
TEST(CachedMode, AfterARestartATreeNotYetOnDiskIsCheckedOnce) {
  struct row {
    const char *name;
    bool zeroed;
  };
  const row rows[] = {
      {"the data never reached the disk", true},
      {"the data reached the disk", false},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::wstring temp = make_temp_dir(L"cache-restart");
    process_result pristine = run_cached(L"", temp);
    ASSERT_EQ(pristine.exit_code, 0u) << pristine.err;
    std::wstring id = kept_trees(temp).at(0);
    std::wstring tree = cache_root(temp) + L"\\" + id;
    std::wstring record = cache_root(temp) + L"\\" + id + L".pending";
    ASSERT_TRUE(path_exists(record));
    auto times = write_times(tree);
    if (r.zeroed) zero_keeping_stamps(tree);
    ASSERT_EQ(write_times(tree), times);
    ASSERT_TRUE(set_write_time(record, system_start_filetime() - 3600ull * 10000000));

    process_result after = run_cached(L"", temp);
    EXPECT_EQ(after.exit_code, 0u) << after.err;
    EXPECT_EQ(stable_report(after.out), stable_report(pristine.out));
    EXPECT_EQ(write_times(tree), times);
    // Rebuilt: a new record, of this boot. Confirmed: none.
    EXPECT_EQ(path_exists(record), r.zeroed);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (r.zeroed && GetFileAttributesExW(record.c_str(), GetFileExInfoStandard, &data)) {
      ULONGLONG written = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime;
      EXPECT_GT(written, system_start_filetime());
    }
    process_result again = run_cached(L"", temp);
    EXPECT_EQ(stable_report(again.out), stable_report(pristine.out));
    EXPECT_EQ(write_times(tree), times);
    EXPECT_EQ(path_exists(record), r.zeroed);
    remove_tree(temp);
  }
}

}  // namespace
