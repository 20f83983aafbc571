// Test support for the launcher and gh discovery: the stand-in gh.
//
// On POSIX it is the shell script tests/data/fake_gh/gh; on Windows, where no script can stand
// in for a program, it is gh.exe, built from tests/platform/fake_gh_program.cpp into the folder
// FAKE_GH_FOLDER names. Both do what FAKE_GH_BEHAVIOUR says:
//   unset     note how they were started in the file FAKE_GH_REPORT names (when set), print
//             1 MiB on each output stream and fail with status 3;
//   "quiet"   end at once with status 0, printing nothing;
//   "hang"    note "hanging_pid=<own process id>" there and sleep for kFakeGhSleep;
//   "linger"  start themselves with "hang" in the background, holding the same output, and
//             end at once with status 0.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/process_probe.hpp"
#include "common/scoped_environment.hpp"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace integrations::test_support {

// How long a hanging stand-in sleeps: far beyond any deadline the tests use, so a launch that
// returns well before it was not waiting for the stand-in to finish.
inline constexpr std::chrono::seconds kFakeGhSleep{60};

inline std::filesystem::path fake_gh_folder() {
#ifdef _WIN32
  // The build names it as the build machine sees it; the absolute form also carries the drive.
  return std::filesystem::absolute(std::filesystem::path(FAKE_GH_FOLDER));
#else
  return std::filesystem::path(INTEGRATIONS_TEST_DATA) / "fake_gh";
#endif
}

inline std::filesystem::path fake_gh_program() {
#ifdef _WIN32
  return fake_gh_folder() / "gh.exe";
#else
  return fake_gh_folder() / "gh";
#endif
}

// The check that catches a checkout that lost the script's execute permission.
inline bool fake_gh_is_runnable() {
#ifdef _WIN32
  return std::filesystem::is_regular_file(fake_gh_program());
#else
  return ::access(fake_gh_program().c_str(), X_OK) == 0;
#endif
}

// PATH with the stand-in gh's folder searched first.
inline std::string path_with_fake_gh_first() {
#ifdef _WIN32
  constexpr char separator = ';';
#else
  constexpr char separator = ':';
#endif
  const auto path = environment_value("PATH");
  return fake_gh_folder().string() + (path ? separator + *path : std::string());
}

// A file name in the temporary folder that no other test process uses; nothing is there yet.
inline std::filesystem::path fresh_temp_file(std::string_view stem) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() /
      (std::string(stem) + "-" + std::to_string(current_process_id()) + ".txt");
  std::filesystem::remove(file);
  return file;
}

// The "key=value" lines the stand-in wrote; a later line with the same key wins.
inline std::map<std::string, std::string> read_fake_gh_report(const std::filesystem::path& file) {
  std::map<std::string, std::string> report;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto equals = line.find('=');
    if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return report;
}

// The stand-in's behaviour and report file for one test, with the stand-in first on PATH.
class ScopedFakeGh {
 public:
  explicit ScopedFakeGh(std::optional<std::string> behaviour = std::nullopt)
      : report_file_(fresh_temp_file("fake-gh-report")),
        environment_{{"PATH", path_with_fake_gh_first()},
                     {"FAKE_GH_BEHAVIOUR", std::move(behaviour)},
                     {"FAKE_GH_REPORT", report_file_.string()}} {}
  ~ScopedFakeGh() {
    std::error_code ignored;
    std::filesystem::remove(report_file_, ignored);
  }
  ScopedFakeGh(const ScopedFakeGh&) = delete;
  ScopedFakeGh& operator=(const ScopedFakeGh&) = delete;

  [[nodiscard]] std::map<std::string, std::string> report() const {
    return read_fake_gh_report(report_file_);
  }

 private:
  std::filesystem::path report_file_;
  ScopedEnvironment environment_;
};

// After a launch given up at its deadline: no handle or descriptor more than before, no child
// left unreaped, and the stand-in's hanging process ended.
inline void expect_nothing_left_behind(const ScopedFakeGh& fake_gh, std::size_t handles_before,
                                       std::string_view behaviour) {
  EXPECT_EQ(open_handle_count(), handles_before) << behaviour;
  EXPECT_FALSE(unreaped_child_exists()) << behaviour;
  const auto seen = fake_gh.report();
  ASSERT_TRUE(seen.contains("hanging_pid")) << behaviour << ": the stand-in never started";
  EXPECT_TRUE(process_has_ended(std::stoll(seen.at("hanging_pid"))))
      << behaviour << ": the hanging process was left running";
}

}  // namespace integrations::test_support
