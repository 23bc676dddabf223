#include "packer/host/host_windows.h"

namespace {

// The longest path that the classic functions take, terminator excluded;
// CreateDirectoryW takes 12 characters less (room for an 8.3 name).
constexpr std::size_t CLASSIC_PATH_LIMIT = MAX_PATH - 12;
// What GetFinalPathNameByHandleW and GetFullPathNameW may return.
constexpr DWORD LONG_PATH_CHARS = 32768;

bool starts_with(const std::wstring &text, const wchar_t *prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

bool utf8_to_wide(const std::string &utf8, std::wstring &wide) {
  wide.clear();
  if (utf8.empty()) return true;
  int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (units <= 0) return false;
  wide.resize(static_cast<std::size_t>(units));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                             units) == units;
}

bool wide_to_utf8(const std::wstring &wide, std::string &utf8) {
  utf8.clear();
  if (wide.empty()) return true;
  int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), nullptr,
                                  0, nullptr, nullptr);
  if (bytes <= 0) return false;
  utf8.resize(static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), utf8.data(),
                             bytes, nullptr, nullptr) == bytes;
}

std::wstring make_host_wide_path(const std::string &utf8_path) {
  std::wstring wide;
  if (!utf8_to_wide(utf8_path, wide)) return {};
  if (wide.size() < CLASSIC_PATH_LIMIT || starts_with(wide, L"\\\\?\\")) return wide;
  std::wstring full(LONG_PATH_CHARS, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), LONG_PATH_CHARS, full.data(), nullptr);
  if (n == 0 || n >= LONG_PATH_CHARS) return wide;
  full.resize(n);
  if (starts_with(full, L"\\\\.\\")) return full;  // a device path stays as it is
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

bool read_final_host_path(HANDLE handle, std::string &path, DWORD &error) {
  std::wstring final_path(LONG_PATH_CHARS, L'\0');
  DWORD n = GetFinalPathNameByHandleW(handle, final_path.data(), LONG_PATH_CHARS,
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= LONG_PATH_CHARS) {
    error = n == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  final_path.resize(n);
  if (starts_with(final_path, L"\\\\?\\UNC\\")) {
    final_path = L"\\\\" + final_path.substr(8);
  } else if (starts_with(final_path, L"\\\\?\\")) {
    final_path = final_path.substr(4);
  }
  if (!wide_to_utf8(final_path, path)) {
    error = ERROR_NO_UNICODE_TRANSLATION;
    return false;
  }
  return true;
}
