/*
 * Turns texts and the files of a folder into printable report lines. append_file_report gathers
 * the relative paths recursively, sorts them, then reads one file at a time whole into memory and
 * adds its line to the caller's report. Both quote functions send their text unit by unit through
 * one escaping routine, with a flag telling wide characters from bytes. Output happens only in
 * write_standard_output.
 */
#include "examples/app/example_report.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

void append_escaped(std::string &out, unsigned unit, bool wide) {
  char buffer[8];
  switch (unit) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\r': out += "\\r"; return;
    default: break;
  }
  if (unit >= 0x20 && unit < 0x7F) {
    out += static_cast<char>(unit);
  } else if (wide && unit >= 0x80) {
    snprintf(buffer, sizeof buffer, "\\u%04X", unit);
    out += buffer;
  } else {
    snprintf(buffer, sizeof buffer, "\\x%02X", unit);
    out += buffer;
  }
}

std::string narrow_path(const std::wstring &path) { return quote_wide(path.c_str()); }

bool is_dll(const std::wstring &name) {
  // The length test keeps the pointer inside the text; the comparison ignores case, so "A.DLL"
  // matches.
  return name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".dll") == 0;
}

std::string read_whole_file(const std::wstring &path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
  std::string contents;
  char chunk[4096];
  DWORD got = 0;
  while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) contents.append(chunk, got);
  CloseHandle(file);
  return contents;
}

// Relative paths of every file below folder, sorted.
void collect_files(const std::wstring &folder, const std::wstring &relative,
                   std::vector<std::wstring> &files) {
  WIN32_FIND_DATAW found;
  // relative is empty or ends in a backslash, so "data\" searches folder\data\*.
  HANDLE search = FindFirstFileW((folder + L"\\" + relative + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    // Following these two entries would make the recursion walk the same folders again without
    // end.
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      collect_files(folder, relative + name + L"\\", files);
    } else {
      files.push_back(relative + name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

}  // namespace

std::string quote_wide(const wchar_t *text) {
  std::string out = "\"";
  for (const wchar_t *unit = text; *unit != L'\0'; ++unit) append_escaped(out, *unit, true);
  return out + "\"";
}

std::string quote_bytes(const std::string &bytes) {
  std::string out = "\"";
  // Without the cast a signed char of 0xE9 would widen to 0xFFFFFFE9.
  for (char byte : bytes) append_escaped(out, static_cast<unsigned char>(byte), false);
  return out + "\"";
}

void append_file_report(std::string &report, const std::wstring &folder) {
  std::vector<std::wstring> files;
  collect_files(folder, L"", files);
  // The system's listing order depends on the file system; sorting makes the report repeatable.
  std::sort(files.begin(), files.end());
  for (const std::wstring &file : files) {
    std::string contents = read_whole_file(folder + L"\\" + file);
    report += "file " + narrow_path(file) + " " + std::to_string(contents.size());
    if (!is_dll(file)) report += " " + quote_bytes(contents);
    report += "\n";
  }
}

void write_standard_output(const std::string &text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            /*overlapped=*/nullptr);
}
