#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "integrations/platform.hpp"

namespace integrations::platform {
namespace {

  namespace fs = std::filesystem;

  TEST(PathExists, HoldsWhenAMetadataQuerySucceeds) {
    struct Case {
      std::string_view description;
      fs::path path;
      bool expected;
    };
    const fs::path data = INTEGRATIONS_TEST_DATA;
    const Case cases[] = {
        {"a file", data / "json-errors.tsv", true},
        {"a directory counts", data, true},
        {"a missing file", data / "no-such-file", false},
        {"below a file, which is no directory", data / "json-errors.tsv" / "child", false},
        {"the empty path", fs::path(), false},
        {"a name too long to query", fs::path("/" + std::string(5000, 'x')), false},
        {"the fixed Windows install path, absent here", "C:/Program Files/GitHub CLI/gh.exe",
         false},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(path_exists(c.path), c.expected) << c.description;
    }
  }

}  // namespace
}  // namespace integrations::platform
