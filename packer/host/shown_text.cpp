#include "packer/host/shown_text.h"

#include <cstdint>
#include <cstdio>

namespace {

bool must_escape(std::uint32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == u'<' || code == 0x200E || code == 0x200F ||
         code == 0x2028 || code == 0x2029 || (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) ||
         (code >= 0xD800 && code <= 0xDFFF);
}

void append_escape(std::string &out, std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "<U+%04X>", static_cast<unsigned>(code));
  out += text;
}

// Appends one code point: escaped, or in UTF-8.
void append_code_point(std::string &out, std::uint32_t code) {
  if (must_escape(code)) {
    append_escape(out, code);
  } else {
    append_utf8(out, code);
  }
}


}  // namespace

std::string show_record_name(const std::u16string &name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint32_t code = name[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
      ++i;
    }
    append_code_point(out, code);
  }
  return out;
}

std::string show_host_text(const std::string &utf8) {
  std::string out;
  std::size_t at = 0;
  while (at < utf8.size()) {
    std::uint32_t code = 0;
    std::size_t length = read_utf8_sequence(utf8, at, code);
    if (length == 0) {
      char text[8];
      std::snprintf(text, sizeof text, "<x%02X>", static_cast<unsigned>(static_cast<unsigned char>(utf8[at])));
      out += text;
      at += 1;
    } else {
      append_code_point(out, code);
      at += length;
    }
  }
  return out;
}

void append_utf8(std::string &out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

std::size_t read_utf8_sequence(const std::string &text, std::size_t at, std::uint32_t &code) {
  auto lead = static_cast<unsigned char>(text[at]);
  std::size_t extra = 0;
  std::uint32_t minimum = 0;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    code = lead & 0x1Fu;
    extra = 1;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    code = lead & 0x0Fu;
    extra = 2;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    code = lead & 0x07u;
    extra = 3;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at <= extra) return 0;
  for (std::size_t k = 1; k <= extra; ++k) {
    auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return extra + 1;
}
