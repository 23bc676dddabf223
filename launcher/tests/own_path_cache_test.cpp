// The two own path buffers are process-wide caches: this program is their
// only user, and one test walks them from empty to filled in order.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "launcher/own_path.h"
#include "tests/support/test_files.h"

namespace {

// A stand-in for GetModuleFileNameW that answers what the test asks for.
enum class module_answer { fails, cut_short, path };
module_answer answer = module_answer::fails;
std::wstring answer_path;
int calls = 0;

DWORD fake_module_file_name(wchar_t *buffer, DWORD size) {
  ++calls;
  switch (answer) {
    case module_answer::fails:
      return 0;
    case module_answer::cut_short:
      // What the system does with a path that does not fit: the first
      // size - 1 characters, a terminator, and size as the answer.
      wmemset(buffer, L'x', size - 1);
      buffer[size - 1] = L'\0';
      return size;
    case module_answer::path:
      wcscpy(buffer, answer_path.c_str());
      return static_cast<DWORD>(answer_path.size());
  }
  return 0;
}

std::wstring short_form(const std::wstring &path) {
  wchar_t buffer[4096];
  DWORD length = GetShortPathNameW(path.c_str(), buffer, 4096);
  return length != 0 && length < 4096 ? std::wstring(buffer) : L"<no short form>";
}

TEST(OwnPathCache, StaysEmptyUntilAFillSucceedsThenNeverTouchesTheSystemAgain) {
  own_path_module_file_name_for_tests = fake_module_file_name;
  const std::wstring root = make_temp_dir(L"own_path_cache");
  const std::wstring directory = root + L"\\Long Directory Name";
  const std::wstring file = directory + L"\\launcher file.exe";
  ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
  write_file(file, "x");
  const std::wstring expected_resolved = short_form(directory) + L"\\launcher file.exe";
  ASSERT_NE(expected_resolved, file);

  {
    SCOPED_TRACE("the module path cannot be had");
    answer = module_answer::fails;
    EXPECT_STREQ(get_own_executable_path(false), L"");
    EXPECT_STREQ(get_own_executable_path(true), L"");
    EXPECT_EQ(calls, 2);
  }
  {
    SCOPED_TRACE("the module path comes back cut short");
    answer = module_answer::cut_short;
    EXPECT_STREQ(get_own_executable_path(false), L"");
    EXPECT_STREQ(get_own_executable_path(true), L"");
    EXPECT_EQ(calls, 4);
  }
  // With a "\\?\" prefix: the unresolved variant keeps it, the resolved one
  // is in drive-letter form with short directory names.
  answer = module_answer::path;
  answer_path = L"\\\\?\\" + file;
  const wchar_t *unresolved = get_own_executable_path(false);
  const wchar_t *resolved = get_own_executable_path(true);
  EXPECT_EQ(calls, 6);
  EXPECT_EQ(std::wstring(unresolved), answer_path);
  EXPECT_EQ(std::wstring(resolved), expected_resolved);
  EXPECT_NE(unresolved, resolved);

  {
    SCOPED_TRACE("the file is gone and the system would answer otherwise");
    ASSERT_TRUE(remove_tree(root));
    answer_path = L"C:\\elsewhere\\other.exe";
    EXPECT_EQ(get_own_executable_path(false), unresolved);
    EXPECT_EQ(get_own_executable_path(true), resolved);
    EXPECT_EQ(std::wstring(unresolved), L"\\\\?\\" + file);
    EXPECT_EQ(std::wstring(resolved), expected_resolved);
    EXPECT_EQ(calls, 6);
  }
  own_path_module_file_name_for_tests = nullptr;
}

}  // namespace
