// Test support for the launcher and gh discovery: the stand-in gh under tests/data/fake_gh.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/scoped_environment.hpp"

namespace integrations::test_support {

inline std::filesystem::path fake_gh_folder() {
  return std::filesystem::path(INTEGRATIONS_TEST_DATA) / "fake_gh";
}

// PATH with the stand-in gh's folder searched first.
inline std::string path_with_fake_gh_first() {
  const char* path = std::getenv("PATH");
  return fake_gh_folder().string() + (path ? ":" + std::string(path) : std::string());
}

}  // namespace integrations::test_support
