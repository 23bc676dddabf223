// Test helpers for code that reads and changes this process's environment.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

// The variable's value straight from the system, or nullopt when absent.
inline std::optional<std::wstring> system_env_value(const wchar_t *name) {
  DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::nullopt;
  std::wstring value(needed, L'\0');
  DWORD length = GetEnvironmentVariableW(name, &value[0], needed);
  value.resize(length);
  return value;
}

// Sets (or, with nullopt, removes) a variable for the life of the object
// and puts back what was there before.
class scoped_env_var {
 public:
  scoped_env_var(const wchar_t *name, const std::optional<std::wstring> &value)
      : name_(name), saved_(system_env_value(name)) {
    SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
  }
  ~scoped_env_var() { SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr); }
  scoped_env_var(const scoped_env_var &) = delete;
  scoped_env_var &operator=(const scoped_env_var &) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

// The end of a process through abort_launcher: neither a return nor the
// exit code 2 of a reported failure.
inline bool ended_by_abort(int exit_code) { return exit_code != 0 && exit_code != 2; }
