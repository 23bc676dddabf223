#include "packer/host/host_text.h"

#include <locale.h>
#include <wctype.h>

char16_t upper_case_unit(char16_t unit) {
  // glibc's C.UTF-8 locale carries Unicode's simple upper-case mapping,
  // close to the table NTFS compares with; without it, ASCII only.
  static const locale_t utf8_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  if (utf8_locale == static_cast<locale_t>(0)) {
    return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
  }
  wint_t upper = towupper_l(static_cast<wint_t>(unit), utf8_locale);
  // Keep mappings that stay within one unit, as NTFS's table does.
  if (upper <= 0xFFFF && !(upper >= 0xD800 && upper <= 0xDFFF)) return static_cast<char16_t>(upper);
  return unit;
}
