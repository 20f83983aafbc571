// Sets or clears environment variables for one test and puts the earlier values back after it.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace integrations::test_support {

class ScopedEnvironment {
 public:
  // A name with the value to set, or with nullopt to unset it.
  using Setting = std::pair<const char*, std::optional<std::string>>;

  explicit ScopedEnvironment(std::initializer_list<Setting> settings) {
    for (const auto& [name, value] : settings) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      apply(name, value);
    }
  }
  ScopedEnvironment(const char* name, std::string value)
      : ScopedEnvironment({Setting{name, std::move(value)}}) {}
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) apply(name.c_str(), value);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  static void apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace integrations::test_support
