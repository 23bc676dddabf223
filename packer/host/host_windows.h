// Shared by the packer's Windows files only: the conversions at the
// system's boundary. Inside, every path and message is UTF-8; the system
// takes and gives UTF-16.
#pragma once

#include <windows.h>

#include <string>

// Strict UTF-8 to UTF-16; false for invalid input.
bool utf8_to_wide(const std::string &utf8, std::wstring &wide);

// UTF-16 to UTF-8; false for an unpaired surrogate, which no UTF-8 text
// can carry.
bool wide_to_utf8(const std::wstring &wide, std::string &utf8);

// The path as the wide file functions take it: a path too long for the
// classic limit is made absolute in the \\?\ form, which has none. Empty
// for a path that is not valid UTF-8 (the call then fails as for a bad
// name).
std::wstring make_host_wide_path(const std::string &utf8_path);

// GetFinalPathNameByHandleW's result for an open handle, in the plain form
// that users type (C:\dir, \\server\share\dir). False with the error
// code in `error`.
bool read_final_host_path(HANDLE handle, std::string &path, DWORD &error);
