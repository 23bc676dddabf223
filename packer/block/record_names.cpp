#include "packer/block/record_names.h"

#include <cstdint>
#include <cstdio>

#include "common/record_name_rule.h"
#include "packer/block/upper_case_table.h"
#include "packer/host/shown_text.h"

namespace {

std::string describe_unit(std::uint16_t unit) {
  char text[32];
  if (unit >= 0x20 && unit < 0x7F) {
    std::snprintf(text, sizeof text, "'%c'", static_cast<char>(unit));
  } else {
    std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(unit));
  }
  return text;
}

// Why the rule refused `name`, as a phrase fit to follow "<path>: ".
std::string describe_fault(const std::u16string &name, const record_name_finding &finding) {
  std::string component = show_record_name(name.substr(finding.component_start, finding.component_length));
  switch (finding.fault) {
    case RECORD_NAME_PASSES: return {};
    case RECORD_NAME_EMPTY: return "empty name";
    case RECORD_NAME_LEADING_SEPARATOR: return "absolute path (leading separator)";
    case RECORD_NAME_DRIVE_LETTER: return "starts with a drive letter";
    case RECORD_NAME_EMPTY_COMPONENT: return "empty component (doubled separator)";
    case RECORD_NAME_TRAILING_SEPARATOR: return "trailing separator";
    case RECORD_NAME_DOT_COMPONENT: return "has a '" + component + "' component";
    case RECORD_NAME_CONTROL_CHARACTER:
      if (finding.unit == 0) return "contains a NUL character";
      return "contains the control character " + describe_unit(finding.unit) + ", which Windows forbids in file names";
    case RECORD_NAME_FORBIDDEN_CHARACTER:
      return "contains the character " + describe_unit(finding.unit) + ", which Windows forbids in file names";
    case RECORD_NAME_TRAILING_DOT: return "component \"" + component + "\" ends in a dot, which Windows would strip";
    case RECORD_NAME_TRAILING_SPACE:
      return "component \"" + component + "\" ends in a space, which Windows would strip";
    case RECORD_NAME_DEVICE_NAME: return "component \"" + component + "\" is a reserved Windows device name";
  }
  return "refused";
}

// The first component longer than a Windows file name can be, or the
// empty string.
std::string check_component_lengths(const std::u16string &name) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = name.find(u'\\', start);
    std::size_t size = (end == std::u16string::npos ? name.size() : end) - start;
    if (size > MAX_COMPONENT_UNITS) {
      return "component of " + std::to_string(size) + " UTF-16 units; Windows file names hold at most " +
             std::to_string(MAX_COMPONENT_UNITS);
    }
    if (end == std::u16string::npos) return {};
    start = end + 1;
  }
}

}  // namespace

bool utf8_to_utf16(const std::string &utf8, std::u16string &out) {
  out.clear();
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::uint32_t code = 0;
    std::size_t length = read_utf8_sequence(utf8, i, code);
    if (length == 0) return false;
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += length;
  }
  return true;
}

std::string record_name_to_utf8(const std::u16string &name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    std::uint32_t code = name[i];
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
      code = 0x10000 + ((code - 0xD800) << 10) + (name[i + 1] - 0xDC00u);
      ++i;
    } else if (code >= 0xD800 && code <= 0xDFFF) {
      code = 0xFFFD;
    }
    append_utf8(out, code);
  }
  return out;
}

std::string check_record_name(const std::u16string &name) {
  if (name.size() > MAX_RECORD_NAME_UNITS) {
    return "name is " + std::to_string(name.size()) + " UTF-16 units long; the launcher takes at most " +
           std::to_string(MAX_RECORD_NAME_UNITS);
  }
  std::string reason = describe_fault(name, find_record_name_fault(name.data(), name.size()));
  if (!reason.empty()) return reason;
  return check_component_lengths(name);
}

std::u16string make_record_name(const std::string &utf8_path, std::string &reason) {
  std::u16string name;
  if (!utf8_to_utf16(utf8_path, name)) {
    reason = "name is not valid UTF-8";
    return {};
  }
  for (char16_t &unit : name) {
    if (unit == u'/') unit = u'\\';
  }
  reason = check_record_name(name);
  if (!reason.empty()) return {};
  return name;
}

bool record_name_exceeds_classic_path(const std::u16string &name) {
  return ASSUMED_TEMP_DIR_CHARS + RUN_DIR_CHARS + name.size() > CLASSIC_PATH_CHARS;
}

std::u16string fold_record_name_case(const std::u16string &name) {
  std::u16string folded = name;
  for (char16_t &unit : folded) unit = upper_case_unit(unit);
  return folded;
}
