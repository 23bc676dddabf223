// Text building for the example application's report. Every value is
// printed between quotation marks with escapes, so that a reader (or a
// test) sees exactly what the application got: \\ and \" for backslash
// and quotation mark, \t \n \v \r, \xHH for other control characters and
// for bytes of file contents from 0x80 up, \uXXXX for UTF-16 units from
// 0x80 up. Everything else stands as it is.
#pragma once

#include <string>

std::string quote_wide(const wchar_t *text);
std::string quote_bytes(const std::string &bytes);

// Appends one line per file below folder (sorted by relative path,
// folders walked depth first): "file <relative path> <size>" and, unless
// the file is a DLL, the quoted contents.
void append_file_report(std::string &report, const std::wstring &folder);

// Writes the text to the standard output handle as it stands (no line end
// conversion).
void write_standard_output(const std::string &text);
