// The record name rule that the tool and the launcher share: one table of
// names, run on the host and, built for Windows, under Wine, where the
// launcher's wide strings take the same path as the tool's UTF-16.
#include "common/record_name_rule.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct row {
  std::u16string name;
  record_name_fault fault;
};

const row ROWS[] = {
    // Names the launcher writes below its target directory.
    {u"main.dll", RECORD_NAME_PASSES},
    {u"lib\\python3.11\\site.py", RECORD_NAME_PASSES},
    {u".hidden\\..hidden\\a b.c.d", RECORD_NAME_PASSES},
    {u"caf\u00e9\\\u65e5\u672c.txt", RECORD_NAME_PASSES},
    {u"\U0001F600.txt", RECORD_NAME_PASSES},
    {u"COM10", RECORD_NAME_PASSES},
    {u"CONSOLE.txt", RECORD_NAME_PASSES},
    {u"nul_x\\auxiliary\\lpt", RECORD_NAME_PASSES},
    {u"COM\u2074", RECORD_NAME_PASSES},  // superscript four: no device
    // Names that reach elsewhere.
    {u"", RECORD_NAME_EMPTY},
    {u"\\escaped.txt", RECORD_NAME_LEADING_SEPARATOR},
    {u"\\\\server\\share\\x", RECORD_NAME_LEADING_SEPARATOR},
    {u"\\\\?\\C:\\x", RECORD_NAME_LEADING_SEPARATOR},
    {u"/etc/x", RECORD_NAME_LEADING_SEPARATOR},
    {u"C:x.dll", RECORD_NAME_DRIVE_LETTER},
    {u"z:\\x.dll", RECORD_NAME_DRIVE_LETTER},
    {u"..", RECORD_NAME_DOT_COMPONENT},
    {u"..\\escaped.txt", RECORD_NAME_DOT_COMPONENT},
    {u"a\\..\\..\\x", RECORD_NAME_DOT_COMPONENT},
    {u".\\x", RECORD_NAME_DOT_COMPONENT},
    {u"a\\.", RECORD_NAME_DOT_COMPONENT},
    {u"../x", RECORD_NAME_FORBIDDEN_CHARACTER},  // '/' is a separator to Windows
    {u"a/../../x", RECORD_NAME_FORBIDDEN_CHARACTER},
    {u"a\\\\b", RECORD_NAME_EMPTY_COMPONENT},
    {u"a\\", RECORD_NAME_TRAILING_SEPARATOR},
    // Names Windows would take for another file.
    {u"...\\x", RECORD_NAME_TRAILING_DOT},
    {u"dir.\\x", RECORD_NAME_TRAILING_DOT},
    {u".. \\x", RECORD_NAME_TRAILING_SPACE},
    {u"x ", RECORD_NAME_TRAILING_SPACE},
    {u"a:stream", RECORD_NAME_DRIVE_LETTER},  // drive A's current folder
    {u"dir\\a:stream", RECORD_NAME_FORBIDDEN_CHARACTER},
    {u"\u00e9:x", RECORD_NAME_FORBIDDEN_CHARACTER},  // no drive letter, still a ':'
    {u"a<b", RECORD_NAME_FORBIDDEN_CHARACTER},
    {u"a>b", RECORD_NAME_FORBIDDEN_CHARACTER},
    {u"a\"b", RECORD_NAME_FORBIDDEN_CHARACTER},
    {u"a|b", RECORD_NAME_FORBIDDEN_CHARACTER},
    {u"a?b", RECORD_NAME_FORBIDDEN_CHARACTER},
    {u"a*b", RECORD_NAME_FORBIDDEN_CHARACTER},
    {std::u16string(u"a\0b", 3), RECORD_NAME_CONTROL_CHARACTER},
    {u"tab\there", RECORD_NAME_CONTROL_CHARACTER},
    {u"end\x1f", RECORD_NAME_CONTROL_CHARACTER},
    // Devices.
    {u"CON", RECORD_NAME_DEVICE_NAME},
    {u"dir\\nul.txt", RECORD_NAME_DEVICE_NAME},
    {u"Aux.tar.gz", RECORD_NAME_DEVICE_NAME},
    {u"PRN .log", RECORD_NAME_DEVICE_NAME},
    {u"conin$", RECORD_NAME_DEVICE_NAME},
    {u"CONOUT$.txt", RECORD_NAME_DEVICE_NAME},
    {u"com1", RECORD_NAME_DEVICE_NAME},
    {u"LPT9.log", RECORD_NAME_DEVICE_NAME},
    {u"COM0", RECORD_NAME_DEVICE_NAME},
    {u"lpt0.txt", RECORD_NAME_DEVICE_NAME},
    {u"COM\u00b9", RECORD_NAME_DEVICE_NAME},
    {u"lpt\u00b3.x", RECORD_NAME_DEVICE_NAME},
};

std::string shown(const std::u16string &name) {
  std::string text;
  for (char16_t unit : name) {
    if (unit >= 0x20 && unit < 0x7F) {
      text.push_back(static_cast<char>(unit));
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "<U+%04X>", static_cast<unsigned>(unit));
      text += hex;
    }
  }
  return text;
}

TEST(RecordNameRule, EachNameGetsItsFault) {
  for (const row &r : ROWS) {
    record_name_finding finding = find_record_name_fault(r.name.data(), r.name.size());
    EXPECT_EQ(finding.fault, r.fault) << "row \"" << shown(r.name) << "\"";
#if WCHAR_MAX == 0xFFFF
    std::wstring wide(r.name.begin(), r.name.end());
    EXPECT_EQ(find_record_name_fault(wide.data(), wide.size()).fault, r.fault)
        << "row \"" << shown(r.name) << "\" as wide characters";
#endif
  }
}

TEST(RecordNameRule, TheFindingNamesTheComponentAndTheUnit) {
  std::u16string name = u"ok\\dir.\\x";
  record_name_finding finding = find_record_name_fault(name.data(), name.size());
  EXPECT_EQ(finding.fault, RECORD_NAME_TRAILING_DOT);
  EXPECT_EQ(name.substr(finding.component_start, finding.component_length), u"dir.");
  name = u"ok\\a?b";
  finding = find_record_name_fault(name.data(), name.size());
  EXPECT_EQ(finding.fault, RECORD_NAME_FORBIDDEN_CHARACTER);
  EXPECT_EQ(finding.unit, u'?');
  EXPECT_EQ(name.substr(finding.component_start, finding.component_length), u"a?b");
}

}  // namespace
