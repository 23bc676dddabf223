#include "packer/image/version_record.h"

#include <stdexcept>

#include "common/byte_writer.h"

namespace {

constexpr std::uint16_t TYPE_BINARY = 0;
constexpr std::uint16_t TYPE_TEXT = 1;
constexpr std::uint32_t FIXED_SIGNATURE = 0xFEEF04BD;
constexpr std::uint32_t FIXED_STRUCTURE_VERSION = 0x00010000;
constexpr std::uint32_t FILE_FLAGS_MASK = 0x3F;
constexpr std::uint32_t FILE_OS_NT_WINDOWS32 = 0x00040004;
constexpr std::uint32_t FILE_TYPE_APP = 1;
constexpr std::uint16_t LANGUAGE_ENGLISH_US = 0x0409;
constexpr std::uint16_t CODE_PAGE_UNICODE = 1200;

void append_text(std::string &out, const std::u16string &text) {
  for (char16_t unit : text) append_u16(out, unit);
  append_u16(out, 0);
}

void pad_to_4(std::string &out) {
  while (out.size() % 4 != 0) out.push_back('\0');
}

// One node: its length, value length and type, its key, the value and the
// children, each started at a multiple of 4 from the record's start. The
// node's length counts from its first byte to the end of its last child
// (or value), without padding after it. `value_length` is in bytes for a
// binary value, in UTF-16 units with the terminator for a text one.
std::string make_node(const std::u16string &key, std::uint16_t type, const std::string &value,
                      std::uint16_t value_length, const std::string &children) {
  std::string node;
  append_u16(node, 0);
  append_u16(node, value_length);
  append_u16(node, type);
  append_text(node, key);
  if (!value.empty()) {
    pad_to_4(node);
    node += value;
  }
  if (!children.empty()) {
    pad_to_4(node);
    node += children;
  }
  if (node.size() > 0xFFFF) throw std::length_error("the version record's strings are too long");
  node[0] = static_cast<char>(node.size() & 0xFF);
  node[1] = static_cast<char>(node.size() >> 8);
  return node;
}

// Children follow one another at multiples of 4.
void append_child(std::string &children, const std::string &child) {
  pad_to_4(children);
  children += child;
}

std::string make_string(const std::u16string &key, const std::u16string &value) {
  std::string text;
  append_text(text, value);
  return make_node(key, TYPE_TEXT, text, static_cast<std::uint16_t>(value.size() + 1), "");
}

std::string make_fixed_info(const version_strings &strings) {
  std::uint64_t file = version_numbers(strings.file_version);
  std::uint64_t product = version_numbers(strings.product_version);
  std::string fixed;
  append_u32(fixed, FIXED_SIGNATURE);
  append_u32(fixed, FIXED_STRUCTURE_VERSION);
  append_u32(fixed, static_cast<std::uint32_t>(file >> 32));
  append_u32(fixed, static_cast<std::uint32_t>(file & 0xFFFFFFFF));
  append_u32(fixed, static_cast<std::uint32_t>(product >> 32));
  append_u32(fixed, static_cast<std::uint32_t>(product & 0xFFFFFFFF));
  append_u32(fixed, FILE_FLAGS_MASK);
  append_u32(fixed, 0);  // flags
  append_u32(fixed, FILE_OS_NT_WINDOWS32);
  append_u32(fixed, FILE_TYPE_APP);
  append_u32(fixed, 0);  // subtype
  append_u32(fixed, 0);  // date, high
  append_u32(fixed, 0);  // date, low
  return fixed;
}

}  // namespace

std::uint64_t version_numbers(const std::u16string &text) {
  std::uint64_t numbers = 0;
  std::size_t start = 0;
  for (int part = 0; part < 4; ++part) {
    std::uint32_t value = 0;
    bool present = start <= text.size();
    std::size_t end = present ? text.find(u'.', start) : std::u16string::npos;
    if (present) {
      std::size_t stop = end == std::u16string::npos ? text.size() : end;
      for (std::size_t i = start; i < stop; ++i) {
        if (text[i] >= u'0' && text[i] <= u'9') value = value * 10 + static_cast<std::uint32_t>(text[i] - u'0');
        if (value > 0xFFFF) value = 0xFFFF;
      }
    }
    numbers = numbers << 16 | value;
    start = end == std::u16string::npos ? text.size() + 1 : end + 1;
  }
  return numbers;
}

std::string write_version_record(const version_strings &strings) {
  std::string table;
  append_child(table, make_string(u"CompanyName", strings.company));
  append_child(table, make_string(u"FileDescription", strings.product));
  append_child(table, make_string(u"FileVersion", strings.file_version));
  append_child(table, make_string(u"InternalName", strings.product));
  append_child(table, make_string(u"OriginalFilename", strings.product + u".exe"));
  append_child(table, make_string(u"ProductName", strings.product));
  append_child(table, make_string(u"ProductVersion", strings.product_version));
  std::string string_info = make_node(u"StringFileInfo", TYPE_TEXT, "", 0,
                                      make_node(u"040904b0", TYPE_TEXT, "", 0, table));
  std::string translation;
  append_u16(translation, LANGUAGE_ENGLISH_US);
  append_u16(translation, CODE_PAGE_UNICODE);
  std::string var_info = make_node(u"VarFileInfo", TYPE_TEXT, "", 0,
                                   make_node(u"Translation", TYPE_BINARY, translation, 4, ""));
  std::string children;
  append_child(children, string_info);
  append_child(children, var_info);
  std::string fixed = make_fixed_info(strings);
  return make_node(u"VS_VERSION_INFO", TYPE_BINARY, fixed, static_cast<std::uint16_t>(fixed.size()), children);
}
