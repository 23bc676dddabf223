// The build information area: what the writer lays out, the reader takes
// back whole, and every damaged area is refused without a read outside it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/build_info_area.h"
#include "common/build_info_writer.h"
#include "common/pe_image.h"

namespace {

// Values without the cached mode. The product version is set but empty, while the cache root and
// content id are not set at all, so both kinds of missing text are written.
build_info_values plain_values() {
  build_info_values values;
  values.strings[BUILD_STRING_COMPANY] = u"N\u00f8rdlys";
  values.strings[BUILD_STRING_PRODUCT] = u"Pixel Fox";
  values.strings[BUILD_STRING_VERSION] = u"2.1";
  values.strings[BUILD_STRING_FILE_VERSION] = u"2.1.0.7";
  values.strings[BUILD_STRING_PRODUCT_VERSION] = u"";
  return values;
}

// The plain values with everything the cached mode adds. The rows that damage files, the content
// id or the cache root start from these.
build_info_values cached_values() {
  build_info_values values = plain_values();
  values.cached_mode = true;
  values.check_contents = true;
  // No two bytes of the stamp are equal, so a swapped or shifted byte would change the value read
  // back.
  values.file_stamp = 0x01C0A1B2C3D4E5F6ull;
  values.strings[BUILD_STRING_CACHE_ROOT_SPEC] = u"{CACHE_DIR}\\{COMPANY}";
  values.strings[BUILD_STRING_CONTENT_ID] = u"0123456789abcdef";
  // One ordinary file, and one of size 0 whose name holds a folder and a blank.
  values.files = {{u"app.dll", 5, 0x1122334455667788ull}, {u"data\\a b.txt", 0, 0xEF46DB3751D8E999ull}};
  return values;
}

// Reads little-endian 16-bit units up to the zero one. It has no bound of its own, so call it only
// on texts from an area the reader has accepted.
std::u16string text_at(const unsigned char *text) {
  std::u16string out;
  for (size_t i = 0; read_u16_le(text + 2 * i) != 0; ++i) out.push_back(read_u16_le(text + 2 * i));
  return out;
}

// The area in a buffer of exactly its size, at an even address.
bool read_exactly(const std::string &area, build_info *info, std::vector<unsigned char> &buffer) {
  // The buffer belongs to the caller, who still follows the pointers in info after this returns.
  buffer.assign(area.begin(), area.end());
  return read_build_info(buffer.data(), buffer.size(), info);
}

// Overwrites four bytes in place, lowest first: 65 becomes 41 00 00 00 in hex. All four must
// already lie inside the area.
void put_u32(std::string &area, size_t at, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) area[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(BuildInfoArea, ReadsBackWhatWasWritten) {
  for (const build_info_values &values : {plain_values(), cached_values()}) {
    std::vector<unsigned char> buffer;
    build_info info;
    ASSERT_TRUE(read_exactly(write_build_info(values), &info, buffer));
    EXPECT_EQ(info.cached_mode, values.cached_mode);
    EXPECT_EQ(info.check_contents, values.check_contents);
    EXPECT_EQ(info.file_stamp, values.file_stamp);
    // This covers every string slot, so those left unset must read back as empty texts.
    for (size_t i = 0; i < BUILD_STRING_COUNT; ++i) EXPECT_EQ(text_at(info.strings[i]), values.strings[i]) << i;
    // Stops here on a wrong count, since the loop below would ask for records that info does not
    // have.
    ASSERT_EQ(info.file_count, values.files.size());
    for (size_t i = 0; i < values.files.size(); ++i) {
      build_info_file file = read_build_info_file(info, i);
      EXPECT_EQ(text_at(file.name), values.files[i].name);
      EXPECT_EQ(file.size, values.files[i].size);
      EXPECT_EQ(file.hash, values.files[i].hash);
    }
  }
}

// Each side builds its own values, so bytes taken from an address or from unset padding could
// differ and show up here.
TEST(BuildInfoArea, SameValuesGiveTheSameBytes) {
  EXPECT_EQ(write_build_info(cached_values()), write_build_info(cached_values()));
}

// Each row makes one change to an area that was accepted just before, so the refusal can come only
// from that change.
TEST(BuildInfoArea, EveryDamageIsRefused) {
  struct Case {
    const char *what;
    bool cached;
    std::function<void(std::string &)> damage;
  };
  // String offsets take 4 bytes each, and the company's is the first. The content id's lies its
  // index times 4 further on.
  const size_t at_company = BUILD_INFO_AT_STRINGS;
  const size_t at_content_id = BUILD_INFO_AT_STRINGS + 4 * BUILD_STRING_CONTENT_ID;
  // The name offset sits 16 bytes into a record, and the first record directly follows the header.
  // The reserved word comes 4 bytes after the name offset.
  const size_t first_name = BUILD_INFO_HEADER_BYTES + 16;
  // An offset of a.size() - 2 points at the last string's NUL: inside the area and even, but an
  // empty text. An offset of a.size() is the first one outside. 0xFFFFFFFE is even too, so
  // alignment cannot be the reason to refuse it, and adding 2 to it in 32 bits would wrap to 0.
  const Case cases[] = {
      {"cut inside the header", false, [](std::string &a) { a.resize(BUILD_INFO_HEADER_BYTES - 1); }},
      {"magic", false, [](std::string &a) { a[0] = 't'; }},
      {"layout version", false, [](std::string &a) { a[BUILD_INFO_AT_VERSION] = 2; }},
      {"unknown flag", false, [](std::string &a) { a[BUILD_INFO_AT_FLAGS] = 4; }},
      {"hash check without the cached mode", false, [](std::string &a) { a[BUILD_INFO_AT_FLAGS] = 2; }},
      {"string at an odd offset", false, [&](std::string &a) { put_u32(a, at_company, 65); }},
      {"string beyond the end", false, [&](std::string &a) { put_u32(a, at_company, static_cast<uint32_t>(a.size())); }},
      {"string far beyond the end", false, [&](std::string &a) { put_u32(a, at_company, 0xFFFFFFFE); }},
      {"last string without its NUL", false, [](std::string &a) { a.resize(a.size() - 2); }},
      {"last NUL cut in half", false, [](std::string &a) { a.resize(a.size() - 1); }},
      {"file stamp without the cached mode", false, [](std::string &a) { a[BUILD_INFO_AT_FILE_STAMP] = 1; }},
      {"files without the cached mode", false, [](std::string &a) { a[BUILD_INFO_AT_FILE_COUNT] = 1; }},
      {"file table beyond the end", true, [](std::string &a) { put_u32(a, BUILD_INFO_AT_FILE_COUNT, 0x10000000); }},
      {"file table not 8-aligned", true, [](std::string &a) { put_u32(a, BUILD_INFO_AT_FILE_TABLE, 68); }},
      {"file table offset past the end", true, [](std::string &a) { put_u32(a, BUILD_INFO_AT_FILE_TABLE, 0xFFFFFFF8); }},
      {"record name beyond the end", true, [&](std::string &a) { put_u32(a, first_name, 0x7FFFFFF0); }},
      {"empty record name", true, [&](std::string &a) { put_u32(a, first_name, static_cast<uint32_t>(a.size() - 2)); }},
      {"reserved word of an entry", true, [&](std::string &a) { a[first_name + 4] = 1; }},
      {"content id too short", true, [&](std::string &a) { put_u32(a, at_content_id, static_cast<uint32_t>(a.size() - 2)); }},
      {"content id in upper case", true, [](std::string &a) {
         // Searches for "012" in UTF-16. An octal escape ends after three digits, so \0001 is a
         // NUL and then the character 1; the explicit length 6 keeps the NULs in the search text.
         size_t id = a.find(std::string("0\0001\0002\0", 6));
         // Byte 20 is the low half of unit 10, the 'a' after the ten digits.
         a[id + 20] = 'A';
       }},
      {"cached mode without a cache root", true, [&](std::string &a) {
         // The cached mode flag stays set while the cache root now reads as empty.
         put_u32(a, BUILD_INFO_AT_STRINGS + 4 * BUILD_STRING_CACHE_ROOT_SPEC, static_cast<uint32_t>(a.size() - 2));
       }},
  };
  for (const Case &c : cases) {
    // A fresh area for each row, so no damage carries over to the next.
    std::string area = write_build_info(c.cached ? cached_values() : plain_values());
    std::vector<unsigned char> buffer;
    build_info info;
    ASSERT_TRUE(read_exactly(area, &info, buffer)) << "row " << c.what << ": the undamaged area";
    c.damage(area);
    EXPECT_FALSE(read_exactly(area, &info, buffer)) << "row " << c.what;
  }
}

TEST(BuildInfoArea, StringsMustStartAtAnEvenAddress) {
  std::string area = write_build_info(plain_values());
  // One spare byte lets the copy start at offset 1, which is an odd address because the vector's
  // own storage is aligned. The bytes are otherwise a valid area, so only the address can cause
  // the refusal.
  std::vector<unsigned char> buffer(area.size() + 1);
  std::memcpy(buffer.data() + 1, area.data(), area.size());
  build_info info;
  EXPECT_FALSE(read_build_info(buffer.data() + 1, area.size(), &info));
}

}  // namespace
