#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "common/process_probe.hpp"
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
    };
    for (const Case& c : cases) {
      EXPECT_EQ(path_exists(c.path), c.expected) << c.description;
    }
  }

  // The fixed gh install path's shape (forward slashes, blanks, and on Windows a drive), planted
  // in a folder of the test's own, so that it does not matter whether gh is installed here.
  TEST(PathExists, TakesAPathWrittenWithForwardSlashes) {
    const fs::path base = fs::temp_directory_path() /
                          ("path-exists-" + std::to_string(test_support::current_process_id()));
    const fs::path planted = base / "Program Files" / "GitHub CLI" / "gh.exe";
    fs::create_directories(planted.parent_path());
    std::ofstream(planted).put('x');

    EXPECT_TRUE(path_exists(planted.generic_string())) << planted.generic_string();
    EXPECT_TRUE(path_exists(planted.parent_path().generic_string()));
    EXPECT_FALSE(path_exists(base.generic_string() + "/Program Files/GitHub CLI/other.exe"));

    fs::remove_all(base);
  }

}  // namespace
}  // namespace integrations::platform
