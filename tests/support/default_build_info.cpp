// What bin/tavrin-exe generates for a launcher, for the test programs that
// link the launcher's libraries directly: an empty attached data block
// (tests point the reader at their own), the default build strings and
// no cached mode.
#include "attached/attached_format.h"
#include "attached/cached_tree.h"
#include "pathspec/build_strings.h"

extern "C" const unsigned char attached_data_block[] = {'K', 'A', 'Y'};
extern "C" const size_t attached_data_length = sizeof attached_data_block;

extern "C" const wchar_t build_company_name[] = L"Tavrin";
extern "C" const wchar_t build_product_name[] = L"Tavrin Launcher";
extern "C" const wchar_t build_version[] = L"1.0.0.0";
extern "C" const wchar_t build_file_version[] = L"1.0.0.0";
extern "C" const wchar_t build_product_version[] = L"1.0.0.0";

extern "C" const bool cache_mode_enabled = false;
extern "C" const bool cache_check_contents = false;
extern "C" const unsigned long long cache_file_stamp = 0;
extern "C" const wchar_t cache_root_spec[] = L"";
extern "C" const wchar_t cache_content_id[] = L"";
extern "C" const cached_file cached_files[] = {{L"", 0, 0}};
extern "C" const size_t cached_file_count = 0;
