// The five build strings, fixed when a launcher is written (`tavrin exe`,
// the launcher's build information): the company and product names of the
// version record and its three version strings.
#pragma once

#include "launcher/launcher_sections.h"

inline const wchar_t *build_company_name() { return read_build_string(BUILD_STRING_COMPANY); }
inline const wchar_t *build_product_name() { return read_build_string(BUILD_STRING_PRODUCT); }
inline const wchar_t *build_version() { return read_build_string(BUILD_STRING_VERSION); }
inline const wchar_t *build_file_version() { return read_build_string(BUILD_STRING_FILE_VERSION); }
inline const wchar_t *build_product_version() { return read_build_string(BUILD_STRING_PRODUCT_VERSION); }
