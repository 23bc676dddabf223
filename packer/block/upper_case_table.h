// The upper-case mapping of UTF-16 units with which record names are
// compared as Windows compares file names. A fixed table compiled into the
// tool (upper_case_table.cpp, written by make_upper_case_table.py): neither
// the locale nor the system is asked, so every host gives the same answer.
#pragma once

// `unit` upper-cased on its own by Unicode's simple upper-case mapping, or
// `unit` itself when it has none within one unit. Surrogates stay as they
// are, as NTFS leaves them.
char16_t upper_case_unit(char16_t unit);
