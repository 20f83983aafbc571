// Test support for the launcher and gh discovery: the stand-in gh under tests/data/fake_gh and
// a guard that sets an environment variable for one test and puts the old value back.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace integrations::testing {

inline std::filesystem::path fake_gh_folder() {
  return std::filesystem::path(INTEGRATIONS_TEST_DATA) / "fake_gh";
}

// Sets `name` to `value` while it lives; restores the old value, or unsets a variable that did
// not exist, on the way out.
class ScopedEnvironment {
 public:
  ScopedEnvironment(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// PATH with the stand-in gh's folder searched first.
inline std::string path_with_fake_gh_first() {
  const char* path = std::getenv("PATH");
  return fake_gh_folder().string() + (path ? ":" + std::string(path) : std::string());
}

}  // namespace integrations::testing
