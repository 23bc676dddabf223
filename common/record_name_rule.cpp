#include "common/record_name_rule.h"

namespace {

bool is_separator(uint16_t unit) { return unit == u'\\'; }

bool is_ascii_letter(uint16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

uint16_t ascii_upper(uint16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? static_cast<uint16_t>(unit - (u'a' - u'A')) : unit;
}

bool is_forbidden_character(uint16_t unit) {
  return unit == u'<' || unit == u'>' || unit == u':' || unit == u'"' || unit == u'|' || unit == u'?' ||
         unit == u'*' || unit == u'/';
}

// True when the `length` units at `base` are `word` (upper-case ASCII),
// ignoring the case of ASCII letters.
template <typename Unit>
bool equals_ignoring_case(const Unit *base, size_t length, const char *word) {
  size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    if (i >= length || ascii_upper(static_cast<uint16_t>(base[i])) != static_cast<uint16_t>(word[i])) return false;
  }
  return i == length;
}

template <typename Unit>
bool is_device(const Unit *component, size_t length) {
  // Windows compares the part before the first dot, trailing spaces removed.
  size_t base = 0;
  while (base < length && component[base] != u'.') ++base;
  while (base > 0 && component[base - 1] == u' ') --base;
  static const char *const plain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char *word : plain) {
    if (equals_ignoring_case(component, base, word)) return true;
  }
  if (base != 4 || !(equals_ignoring_case(component, 3, "COM") || equals_ignoring_case(component, 3, "LPT"))) {
    return false;
  }
  uint16_t digit = static_cast<uint16_t>(component[3]);
  return (digit >= u'0' && digit <= u'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

template <typename Unit>
record_name_finding find_fault(const Unit *name, size_t length) {
  record_name_finding finding = {RECORD_NAME_PASSES, 0, 0, 0};
  if (length == 0) {
    finding.fault = RECORD_NAME_EMPTY;
    return finding;
  }
  if (is_separator(static_cast<uint16_t>(name[0])) || name[0] == u'/') {
    finding.fault = RECORD_NAME_LEADING_SEPARATOR;
    return finding;
  }
  if (length >= 2 && is_ascii_letter(static_cast<uint16_t>(name[0])) && name[1] == u':') {
    finding.fault = RECORD_NAME_DRIVE_LETTER;
    return finding;
  }
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < length && !is_separator(static_cast<uint16_t>(name[end]))) ++end;
    const Unit *component = name + start;
    size_t size = end - start;
    finding.component_start = start;
    finding.component_length = size;
    if (size == 0) {
      finding.fault = start == length ? RECORD_NAME_TRAILING_SEPARATOR : RECORD_NAME_EMPTY_COMPONENT;
      return finding;
    }
    if (component[0] == u'.' && (size == 1 || (size == 2 && component[1] == u'.'))) {
      finding.fault = RECORD_NAME_DOT_COMPONENT;
      return finding;
    }
    for (size_t i = 0; i < size; ++i) {
      uint16_t unit = static_cast<uint16_t>(component[i]);
      if (unit < 0x20 || is_forbidden_character(unit)) {
        finding.fault = unit < 0x20 ? RECORD_NAME_CONTROL_CHARACTER : RECORD_NAME_FORBIDDEN_CHARACTER;
        finding.unit = unit;
        return finding;
      }
    }
    if (component[size - 1] == u'.' || component[size - 1] == u' ') {
      finding.fault = component[size - 1] == u'.' ? RECORD_NAME_TRAILING_DOT : RECORD_NAME_TRAILING_SPACE;
      return finding;
    }
    if (is_device(component, size)) {
      finding.fault = RECORD_NAME_DEVICE_NAME;
      return finding;
    }
    if (end == length) break;
    start = end + 1;
  }
  finding.component_start = 0;
  finding.component_length = 0;
  return finding;
}

}  // namespace

record_name_finding find_record_name_fault(const char16_t *name, size_t length) { return find_fault(name, length); }

bool is_device_component(const char16_t *component, size_t length) { return is_device(component, length); }

#if WCHAR_MAX == 0xFFFF
record_name_finding find_record_name_fault(const wchar_t *name, size_t length) { return find_fault(name, length); }

bool is_device_component(const wchar_t *component, size_t length) { return is_device(component, length); }
#endif
