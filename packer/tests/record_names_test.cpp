#include "packer/block/record_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Several components, so that only the total length is at stake.
std::string long_path(std::size_t units) {
  // Each pass adds 101 units, so 1024 gives ten passes (1010 units) and then 14 'f's. A multiple
  // of 101 would leave no 'f's and end the path in a slash, which is refused for another reason.
  std::string path;
  while (path.size() + 101 <= units) path += std::string(100, 'd') + "/";
  return path + std::string(units - path.size(), 'f');
}

// Widens char by char, so it is right only for ASCII input; a multi-byte UTF-8 sequence would
// become several wrong units.
std::u16string ascii_record_name(const std::string &path) {
  std::u16string name;
  for (char c : path) name.push_back(c == '/' ? u'\\' : static_cast<char16_t>(c));
  return name;
}

TEST(RecordNames, RefusesWhatWindowsOrTheLauncherCannotHonour) {
  struct row {
    std::string path;
    const char *reason;
  };
  const row rows[] = {
      {"", "empty name"},
      {"/abs/x.dll", "absolute"},
      {"\\abs\\x.dll", "absolute"},
      {"C:x.dll", "drive letter"},
      {"z:/x.dll", "drive letter"},
      {"a//b", "empty component"},
      {"a\\\\b", "empty component"},
      {"a/b/", "trailing separator"},
      {"./a", "'.' component"},
      {"a/../b", "'..' component"},
      {"..", "'..' component"},
      {long_path(1024), "1024 UTF-16 units long"},
      {std::string(256, 'c'), "component of 256 UTF-16 units"},
      {"a<b", "'<'"},
      {"a>b", "'>'"},
      {"dir/a:b", "':'"},
      {"a\"b", "'\"'"},
      {"a|b", "'|'"},
      {"a?b", "'?'"},
      {"a*b", "'*'"},
      {"a\x01"
       "b",
       "control character U+0001"},
      {"tab\there", "control character U+0009"},
      {"end\x1f", "control character U+001F"},
      {"dir./x", "ends in a dot"},
      {"x.dll.", "ends in a dot"},
      {"x ", "ends in a space"},
      {"dir /x", "ends in a space"},
      {"CON", "reserved Windows device name"},
      {"con.txt", "reserved Windows device name"},
      {"Nul", "reserved Windows device name"},
      {"aux.tar.gz", "reserved Windows device name"},
      {"dir/PRN/x.dll", "reserved Windows device name"},
      {"NUL .txt", "reserved Windows device name"},
      {"COM1", "reserved Windows device name"},
      {"lpt9.log", "reserved Windows device name"},
      {"COM0", "reserved Windows device name"},
      {"lpt0.txt", "reserved Windows device name"},
      {"COM\u00B9", "reserved Windows device name"},
      {"lpt\u00B3.x", "reserved Windows device name"},
      {"CONIN$", "reserved Windows device name"},
      {"conout$.txt", "reserved Windows device name"},
      {"\xff", "not valid UTF-8"},
      {"a\xc0\xaf", "not valid UTF-8"},         // overlong '/'
      {"\xed\xa0\x80.dll", "not valid UTF-8"},  // a surrogate
      {"\xe2\x82", "not valid UTF-8"},          // cut short
      {"\xf4\x90\x80\x80", "not valid UTF-8"},  // past U+10FFFF
  };
  for (const row &r : rows) {
    std::string reason;
    std::u16string name = make_record_name(r.path, reason);
    EXPECT_TRUE(name.empty()) << "row \"" << r.path << "\" was accepted";
    EXPECT_NE(reason.find(r.reason), std::string::npos)
        << "row \"" << r.path << "\": reason \"" << reason << "\" lacks \"" << r.reason << "\"";
  }
}

TEST(RecordNames, AcceptsAndConvertsOrdinaryNames) {
  struct row {
    std::string path;
    std::u16string name;
  };
  // Several rows sit just outside a refusal: COM10 has two digits, and 1023 units is one below the
  // refused 1024.
  const row rows[] = {
      {"main.dll", u"main.dll"},
      {"a/b\\c.pyd", u"a\\b\\c.pyd"},
      {"donn\xc3\xa9"
       "es/\xc3\xa9t\xc3\xa9.txt",
       u"donn\u00e9es\\\u00e9t\u00e9.txt"},
      {"\xf0\x9f\x98\x80.txt", u"\U0001F600.txt"},
      {".hidden/a b.c.d", u".hidden\\a b.c.d"},
      {"COM10", u"COM10"},
      {"CONSOLE.txt", u"CONSOLE.txt"},
      {"nul_x/auxiliary", u"nul_x\\auxiliary"},
      {long_path(1023), ascii_record_name(long_path(1023))},
  };
  for (const row &r : rows) {
    std::string reason;
    std::u16string name = make_record_name(r.path, reason);
    EXPECT_EQ(reason, "") << "row \"" << r.path << "\"";
    EXPECT_TRUE(name == r.name) << "row \"" << r.path << "\" gave \"" << record_name_to_utf8(name) << "\"";
    // Separators come back as backslashes, so "a/b\\c.pyd" must be compared as "a\\b\\c.pyd" and
    // not as the original path.
    std::string back_slashed = r.path;
    for (char &c : back_slashed) c = c == '/' ? '\\' : c;
    EXPECT_EQ(record_name_to_utf8(name), back_slashed) << "UTF-8 round trip of row \"" << r.path << "\"";
  }
}

TEST(RecordNames, FoldsCaseAsWindowsComparesNames) {
  struct row {
    std::u16string a, b;
    bool same_file;
  };
  const row rows[] = {
      {u"Readme.TXT", u"README.txt", true},
      {u"lib\\Site.py", u"LIB\\site.PY", true},
      {u"\u00e9t\u00e9", u"\u00c9T\u00c9", true},  // é, É
      {u"\u0436\u0451", u"\u0416\u0401", true},    // Cyrillic
      {u"\u03c3", u"\u03a3", true},                // Greek sigma
      {u"stra\u00dfe", u"STRASSE", false},         // ß has no one-unit capital
      {u"a.txt", u"b.txt", false},
      {u"\U0001F600", u"\U0001F601", false},  // surrogates stay apart
  };
  for (const row &r : rows) {
    // Only equality of the two folded forms is checked, so folding may go to either case.
    EXPECT_EQ(fold_record_name_case(r.a) == fold_record_name_case(r.b), r.same_file)
        << "row \"" << record_name_to_utf8(r.a) << "\" / \"" << record_name_to_utf8(r.b) << "\"";
  }
}

TEST(RecordNames, WarnsOnlyWhenALongTempDirWouldPassMaxPath) {
  // 100 (temporary folder) + 39 (run directory) + name <= 259 fits.
  EXPECT_FALSE(record_name_exceeds_classic_path(std::u16string(120, u'n')));
  // 100 + 39 + 121 = 260, the first length past the limit.
  EXPECT_TRUE(record_name_exceeds_classic_path(std::u16string(121, u'n')));
}

}  // namespace
