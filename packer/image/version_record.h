// The launcher's version record (an RT_VERSION resource, VS_VERSIONINFO):
// the fixed part with the numeric file and product versions, the strings
// of one string table (English, US; Unicode) and its translation.
#pragma once

#include <cstdint>
#include <string>

struct version_strings {
  std::u16string company;
  std::u16string product;
  std::u16string file_version;
  std::u16string product_version;
};

// The numbers of a version string: up to four dot-separated parts, each
// the decimal digits it holds (0 when none, at most 65535), missing parts
// 0. "1.2.3.4" gives 0x0001000200030004.
std::uint64_t version_numbers(const std::u16string &text);

// The resource's bytes. CompanyName, FileDescription (the product),
// FileVersion, InternalName (the product), OriginalFilename (the product
// and ".exe"), ProductName and ProductVersion in string table 040904b0;
// Translation 0x0409, 1200.
std::string write_version_record(const version_strings &strings);
