#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "integrations/platform.hpp"
#include "platform/fake_gh.hpp"

namespace integrations::platform {
namespace {

  namespace fs = std::filesystem;
  using test_support::fake_gh_folder;
  using test_support::path_with_fake_gh_first;
  using test_support::ScopedEnvironment;

  std::size_t open_descriptor_count() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
  }

  // "key=value" lines written by the stand-in gh.
  std::map<std::string, std::string> read_report(const fs::path& file) {
    std::map<std::string, std::string> report;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      const auto equals = line.find('=');
      if (equals != std::string::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return report;
  }

  fs::path fresh_temp_file(std::string_view stem) {
    const fs::path file =
        fs::temp_directory_path() / (std::string(stem) + "-" + std::to_string(::getpid()) + ".txt");
    fs::remove(file);
    return file;
  }

  TEST(RunAndWait, ReportsWhetherTheProgramCouldBeStartedAndWaitedFor) {
    struct Case {
      std::string_view description;
      std::string program;
      std::vector<std::string> arguments;
      bool expected;
    };
    const std::string data_file = std::string(INTEGRATIONS_TEST_DATA) + "/json-errors.tsv";
    const Case cases[] = {
        {"bare name found through the program search", "true", {}, true},
        {"a failure status still counts as run", "false", {}, true},
        {"a path with arguments", "/bin/sh", {"-c", "exit 7"}, true},
        {"bare name not on the search path", "no-such-program-for-run-and-wait", {}, false},
        {"path that does not exist", "/nonexistent/run-and-wait", {}, false},
        {"a directory is not a program", "/tmp", {}, false},
        {"a file without execute permission", data_file, {}, false},
        {"empty name", "", {}, false},
        {"no shell: metacharacters are part of the name", "true && true", {}, false},
        {"NUL inside the name would cut it short", std::string("true\0x", 6), {}, false},
        {"NUL inside an argument would cut it short", "true", {std::string("a\0b", 3)}, false},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(run_and_wait(c.program, c.arguments), c.expected) << c.description;
    }
  }

  class FakeGhTest : public ::testing::Test {
   protected:
    void SetUp() override {
      ASSERT_EQ(::access((fake_gh_folder() / "gh").c_str(), X_OK), 0)
          << "tests/data/fake_gh/gh must be executable";
    }
  };

  // The stand-in prints 1 MiB on each stream and exits with status 3: both streams must be
  // drained from one pipe or the child blocks and the launch never returns.
  TEST_F(FakeGhTest, LoudFailingChildIsDrainedWaitedForAndCountsAsRun) {
    const fs::path report_file = fresh_temp_file("fake-gh-report");
    const ScopedEnvironment path("PATH", path_with_fake_gh_first());
    const ScopedEnvironment report("FAKE_GH_REPORT", report_file.string());
    const std::array<std::string, 1> arguments{"--version"};

    EXPECT_TRUE(run_and_wait("gh", arguments));

    const auto seen = read_report(report_file);
    fs::remove(report_file);
    EXPECT_EQ(seen.at("argc"), "1");
    EXPECT_EQ(seen.at("args"), "--version");
    EXPECT_EQ(seen.at("stdin"), "/dev/null");
    EXPECT_TRUE(seen.at("stdout").starts_with("pipe:")) << seen.at("stdout");
    EXPECT_EQ(seen.at("stdout"), seen.at("stderr")) << "both streams share one pipe";
  }

  // An empty PATH names no folder but the current one, where there is no gh.
  TEST(RunAndWait, EmptySearchPathFindsNoBareName) {
    const ScopedEnvironment path("PATH", "");
    const std::array<std::string, 1> arguments{"--version"};
    EXPECT_FALSE(run_and_wait("gh", arguments));
  }

  // Launches from several threads at once must leave no descriptor open and no child
  // unreaped, whichever way each launch ends.
  TEST_F(FakeGhTest, ConcurrentLaunchesLeakNoDescriptorAndLeaveNoZombie) {
    const ScopedEnvironment path("PATH", path_with_fake_gh_first());
    const std::array<std::string, 1> arguments{"--version"};
    const std::array<std::string_view, 4> programs{"true", "false", "no-such-program", "gh"};
    constexpr int kThreads = 4;
    constexpr int kLaunchesPerThread = 80;

    const std::size_t descriptors_before = open_descriptor_count();
    std::array<int, kThreads> unexpected{};
    {
      std::vector<std::jthread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
          for (int i = 0; i < kLaunchesPerThread; ++i) {
            const auto program = programs[static_cast<std::size_t>(i) % programs.size()];
            const bool ran = run_and_wait(program, arguments);
            if (ran != (program != "no-such-program")) ++unexpected[static_cast<std::size_t>(t)];
          }
        });
      }
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(unexpected[static_cast<std::size_t>(t)], 0);
    EXPECT_EQ(open_descriptor_count(), descriptors_before);

    int status = 0;
    errno = 0;
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
    EXPECT_TRUE(reaped == 0 || (reaped == -1 && errno == ECHILD))
        << "an unreaped child was left: " << reaped;
  }

}  // namespace
}  // namespace integrations::platform
