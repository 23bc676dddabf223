#include "packer/host/host_text.h"

#include <windows.h>

char16_t upper_case_unit(char16_t unit) {
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  // The invariant locale's mapping, the one the system's own file name
  // comparisons follow.
  wchar_t in = static_cast<wchar_t>(unit);
  wchar_t out = in;
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, /*version=*/nullptr,
                    /*reserved=*/nullptr, /*sort_handle=*/0) != 1) {
    return unit;
  }
  return static_cast<char16_t>(out);
}
