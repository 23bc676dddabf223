// The one tree delete, in this process, on trees made by the test: what it
// removes, what it never enters, and what it leaves for a later pass.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "base/tree_delete.h"
#include "tests/support/test_files.h"

namespace {

std::wstring long_form(const std::wstring &path) { return L"\\\\?\\" + path; }

// A tree with a blank and non-ASCII names, a read-only file in a read-only
// folder and an empty folder.
std::wstring make_tree(const wchar_t *prefix) {
  std::wstring root = make_temp_dir(prefix);
  CreateDirectoryW((root + L"\\sub dir").c_str(), nullptr);
  CreateDirectoryW((root + L"\\sub dir\\\u00e9t\u00e9 \u6587\u4ef6").c_str(), nullptr);
  CreateDirectoryW((root + L"\\empty").c_str(), nullptr);
  write_file(root + L"\\main.dll", "m");
  write_file(root + L"\\sub dir\\\u00e9t\u00e9 \u6587\u4ef6\\read only.txt", "r");
  SetFileAttributesW((root + L"\\sub dir\\\u00e9t\u00e9 \u6587\u4ef6\\read only.txt").c_str(), FILE_ATTRIBUTE_READONLY);
  SetFileAttributesW((root + L"\\sub dir\\\u00e9t\u00e9 \u6587\u4ef6").c_str(), FILE_ATTRIBUTE_READONLY);
  return root;
}

TEST(TreeDelete, RemovesANestedTreeWithReadOnlyEntries) {
  for (const wchar_t *suffix : {L"", L"\\"}) {
    std::wstring root = make_tree(L"tree");
    EXPECT_TRUE(delete_directory_tree((root + suffix).c_str(), /*deadline_tick=*/0));
    EXPECT_FALSE(path_exists(root));
  }
}

// Paths far past the classic 260 units, up to what the host's own path
// limit lets Wine make (about 4,000 units here).
TEST(TreeDelete, RemovesPathsOfNearlyFourThousandUnits) {
  std::wstring root = make_temp_dir(L"tree-deep");
  std::wstring path = root;
  const std::wstring level(250, L'x');
  while (path.size() + 1 + level.size() < 3990) {
    path += L"\\" + level;
    ASSERT_TRUE(CreateDirectoryW(long_form(path).c_str(), nullptr)) << path.size();
  }
  HANDLE file = CreateFileW(long_form(path + L"\\f").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  SetFileAttributesW(long_form(path + L"\\f").c_str(), FILE_ATTRIBUTE_READONLY);

  EXPECT_TRUE(delete_directory_tree(root.c_str(), 0));
  EXPECT_FALSE(path_exists(root));
}

// A folder link inside the tree (a Unix link, which Wine shows as a reparse
// point) to a folder outside it: the delete never enters it, so the folder
// it points to and its file are untouched. Windows removes the link itself;
// Wine cannot remove such a link through any Windows call, so there the
// link, and the folder holding it, are all that is left.
TEST(TreeDelete, AFolderLinkIsNeverEntered) {
  std::wstring outside = make_temp_dir(L"tree-outside");
  write_file(outside + L"\\keep.txt", "kept");
  std::wstring root = make_tree(L"tree-link");
  ASSERT_TRUE(make_unix_link(outside, root + L"\\sub dir\\link"));

  bool gone = delete_directory_tree(root.c_str(), 0);
  EXPECT_EQ(read_file(outside + L"\\keep.txt"), "kept");
  if (!gone) {
    EXPECT_EQ(list_tree(root), (std::vector<std::wstring>{L"sub dir\\", L"sub dir\\link@"}));
  }
  remove_tree(root);
  remove_tree(outside);
}

// Wine shows a Unix file link as a plain file, and its DeleteFileW then
// deletes the target: links are presented to the delete through its seam
// instead. An entry taken for a folder link is removed as a link and never
// entered (the real folder behind it keeps its file, so its removal fails);
// one taken for a read-only file link is made writable and deleted as a
// link.
TEST(TreeDelete, EntriesThatAreLinksAreRemovedAsLinks) {
  std::wstring root = make_temp_dir(L"tree-seam");
  CreateDirectoryW((root + L"\\folder link").c_str(), nullptr);
  write_file(root + L"\\folder link\\behind the link.txt", "b");
  write_file(root + L"\\file link", "f");
  SetFileAttributesW((root + L"\\file link").c_str(), FILE_ATTRIBUTE_READONLY);
  tree_entry_attributes_for_tests = [](const wchar_t *path, DWORD attributes) -> DWORD {
    std::wstring name = path;
    name = name.substr(name.find_last_of(L'\\') + 1);
    return name == L"folder link" || name == L"file link" ? attributes | FILE_ATTRIBUTE_REPARSE_POINT : attributes;
  };
  EXPECT_FALSE(delete_directory_tree(root.c_str(), 0));
  tree_entry_attributes_for_tests = nullptr;
  EXPECT_EQ(list_tree(root), (std::vector<std::wstring>{L"folder link\\", L"folder link\\behind the link.txt"}));
  remove_tree(root);
}

// A file held open without delete sharing stays; everything else goes in
// the same pass, and a later pass removes the rest.
TEST(TreeDelete, AHeldFileStaysAndTheRestGoes) {
  std::wstring root = make_tree(L"tree-held");
  write_file(root + L"\\sub dir\\held.txt", "h");
  HANDLE held = CreateFileW((root + L"\\sub dir\\held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(delete_directory_tree(root.c_str(), 0));
  EXPECT_EQ(list_tree(root), (std::vector<std::wstring>{L"sub dir\\", L"sub dir\\held.txt"}));
  CloseHandle(held);
  EXPECT_TRUE(delete_directory_tree(root.c_str(), 0));
  EXPECT_FALSE(path_exists(root));
}

TEST(TreeDelete, APassStopsAtItsDeadline) {
  std::wstring root = make_tree(L"tree-deadline");
  std::vector<std::wstring> before = list_tree(root);
  EXPECT_FALSE(delete_directory_tree(root.c_str(), /*deadline_tick=*/1));
  EXPECT_EQ(list_tree(root), before);
  EXPECT_TRUE(delete_directory_tree(root.c_str(), GetTickCount64() + 60000));
  EXPECT_FALSE(path_exists(root));
}

TEST(TreeDelete, AMissingFolderIsGoneAndAFileIsLeftAlone) {
  std::wstring root = make_temp_dir(L"tree-odd");
  write_file(root + L"\\file", "f");
  EXPECT_TRUE(delete_directory_tree((root + L"\\missing").c_str(), 0));
  EXPECT_TRUE(delete_directory_tree((root + L"\\missing\\below").c_str(), 0));
  EXPECT_FALSE(delete_directory_tree((root + L"\\file").c_str(), 0));
  EXPECT_EQ(read_file(root + L"\\file"), "f");
  remove_tree(root);
}

}  // namespace
