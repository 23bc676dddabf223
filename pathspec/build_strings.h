// The five build strings, fixed when a launcher is built (bin/tavrin-exe
// generates their definitions): the company and product names of the
// version record and its three version strings.
#pragma once

extern "C" const wchar_t build_company_name[];
extern "C" const wchar_t build_product_name[];
extern "C" const wchar_t build_version[];
extern "C" const wchar_t build_file_version[];
extern "C" const wchar_t build_product_version[];
