// The host's upper-case mapping of UTF-16 units, with which record names
// are compared as Windows compares file names: host_text_posix.cpp and
// host_text_windows.cpp.
#pragma once

// `unit` upper-cased on its own, or `unit` when its upper case does not
// fit one unit. Surrogates stay as they are, as NTFS leaves them.
char16_t upper_case_unit(char16_t unit);
