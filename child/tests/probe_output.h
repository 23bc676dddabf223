// Output for the child module's probes: UTF-16 text as UTF-8 bytes, written
// straight to the standard output handle (no line end conversion), so that
// a test sees exactly what the probe saw.
#pragma once

#include <windows.h>

#include <string>

inline std::string probe_utf8(const wchar_t *text) {
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(length > 0 ? static_cast<size_t>(length) : 1u, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], length, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

inline void probe_write(const std::string &text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            /*overlapped=*/nullptr);
}
