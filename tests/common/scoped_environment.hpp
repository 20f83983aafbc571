// Sets or clears environment variables for one test and puts the earlier values back after it.
//
// On Windows the system's copy of the environment is the one that counts: the platform code
// reads it and child processes inherit it. The C runtime keeps a copy of its own for getenv,
// which is kept in step too; it cannot hold an empty value, so there an empty value reads as
// unset.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <stdlib.h>
#include <windows.h>
#else
#include <stdlib.h>

#include <cstdlib>
#endif

namespace integrations::test_support {

namespace detail {

#ifdef _WIN32
  inline std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    std::wstring wide(
        static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0)),
        L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), static_cast<int>(wide.size()));
    return wide;
  }

  inline std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int size = static_cast<int>(wide.size());
    std::string text(static_cast<std::size_t>(WideCharToMultiByte(CP_UTF8, 0, wide.data(), size,
                                                                  nullptr, 0, nullptr, nullptr)),
                     '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), static_cast<int>(text.size()),
                        nullptr, nullptr);
    return text;
  }
#endif

}  // namespace detail

// The variable's value, or absent when it is not set.
inline std::optional<std::string> environment_value(const std::string& name) {
#ifdef _WIN32
  const std::wstring wide_name = detail::widen(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  value.resize(length < size ? length : 0);
  return detail::narrow(value);
#else
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
#endif
}

// Sets the variable, or unsets it for nullopt.
inline void set_environment_value(const std::string& name,
                                  const std::optional<std::string>& value) {
#ifdef _WIN32
  const std::wstring wide_name = detail::widen(name);
  const std::wstring wide_value = value ? detail::widen(*value) : std::wstring();
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
  SetEnvironmentVariableW(wide_name.c_str(), value ? wide_value.c_str() : nullptr);
#else
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
#endif
}

class ScopedEnvironment {
 public:
  // A name with the value to set, or with nullopt to unset it.
  using Setting = std::pair<const char*, std::optional<std::string>>;

  explicit ScopedEnvironment(std::initializer_list<Setting> settings) {
    for (const auto& [name, value] : settings) {
      saved_.emplace_back(name, environment_value(name));
      set_environment_value(name, value);
    }
  }
  ScopedEnvironment(const char* name, std::string value)
      : ScopedEnvironment({Setting{name, std::move(value)}}) {}
  // Backwards, so that a name given twice gets its first earlier value back.
  ~ScopedEnvironment() {
    for (auto saved = saved_.rbegin(); saved != saved_.rend(); ++saved) {
      set_environment_value(saved->first, saved->second);
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace integrations::test_support
