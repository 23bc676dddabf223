// Which record names the cached mode's check reads through their NT path:
// only those that Windows's own conversion of the DOS path leaves as they
// are below the tree.
#include <gtest/gtest.h>

#include <windows.h>
#include <winternl.h>

#include <string>

#include "attached/tree_check.h"

namespace {

// The NT path Windows makes of a DOS path.
std::wstring convert_path(const std::wstring &dos_path) {
  UNICODE_STRING converted{};
  if (!RtlDosPathNameToNtPathName_U(dos_path.c_str(), &converted, nullptr, nullptr)) return L"(no conversion)";
  std::wstring text(converted.Buffer, converted.Length / sizeof(wchar_t));
  RtlFreeUnicodeString(&converted);
  return text;
}

TEST(TreeCheck, OnlyNamesThatThePathConversionKeepsArePlain) {
  struct row {
    const wchar_t *name;
    bool plain;
  };
  const row rows[] = {
      {L"example_app.dll", true},
      {L"lib\\python3.11\\test\\test_abc.py", true},
      {L"CONFIG.SYS", true},            // a longer name that starts like a device
      {L"com10.txt", true},
      {L"nul_file", true},
      {L"..hidden", true},              // dots first, not a "." or ".." component
      {L"caf\u00e9\\\u65e5\u672c.txt", true},
      {L"", false},
      {L"a\\", false},
      {L"\\a", false},
      {L"a\\\\b", false},
      {L".", false},
      {L"a\\..\\b", false},
      {L"a\\.\\b", false},
      {L"ends in a dot.", false},
      {L"folder.\\file.txt", false},
      {L"ends in a space ", false},
      {L"a/b", false},
      {L"a:stream", false},
      {L"NUL", false},
      {L"lib\\nul.txt", false},
      {L"Com1", false},
      {L"LPT9.log", false},
      {L"COM\u00b9", false},
      {L"CON .txt", false},
      {L"conin$", false},
      {L"CONOUT$", false},
  };
  const std::wstring tree = L"C:\\users\\someone\\AppData\\Local\\Product\\0123456789abcdef";
  const std::wstring nt_tree = convert_path(tree);
  for (const row &r : rows) {
    SCOPED_TRACE(testing::Message() << "name \"" << std::string(r.name, r.name + wcslen(r.name)) << "\"");
    EXPECT_EQ(record_name_is_plain(r.name), r.plain);
    // What the check relies on: a plain name's NT path is the tree's and
    // the name as it stands.
    if (r.plain) {
      EXPECT_EQ(convert_path(tree + L"\\" + r.name), nt_tree + L"\\" + r.name);
    }
  }
}

}  // namespace
