// The harness's command line: one declarative table of options drives parsing and the usage
// text, so an option cannot be accepted without being documented or the other way round.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/harness.hpp"

namespace integrations::harness::detail {

// The harness's environment settings, named after the harness so they never collide with
// another program's.
namespace environment {
  inline constexpr const char* kDevelopment = "INTEGRATIONS_HARNESS_DEV";
  inline constexpr const char* kThreads = "INTEGRATIONS_HARNESS_THREADS";
  inline constexpr const char* kNoCapture = "INTEGRATIONS_HARNESS_NOCAPTURE";
  inline constexpr const char* kShuffle = "INTEGRATIONS_HARNESS_SHUFFLE";
  inline constexpr const char* kShuffleSeed = "INTEGRATIONS_HARNESS_SHUFFLE_SEED";
  inline constexpr const char* kBacktrace = "INTEGRATIONS_HARNESS_BACKTRACE";
  inline constexpr const char* kTimeUnit = "INTEGRATIONS_HARNESS_TIME_UNIT";
  inline constexpr const char* kTimeIntegration = "INTEGRATIONS_HARNESS_TIME_INTEGRATION";
  inline constexpr const char* kTimeDoctest = "INTEGRATIONS_HARNESS_TIME_DOCTEST";

  // The value of a setting, absent when it is not set.
  [[nodiscard]] std::optional<std::string_view> value(const char* name);
  // A switch-like setting is on when it is set to anything but "0".
  [[nodiscard]] bool is_on(const char* name);
}  // namespace environment

// The development switch and the one value it accepts.
inline constexpr char kDevSwitch = 'X';
inline constexpr std::string_view kDevSwitchValue = "dev";

enum class ColorChoice : std::uint8_t { Auto, Always, Never };
enum class ReportFormat : std::uint8_t { Pretty, Terse, Json, Junit };
enum class IgnoredCases : std::uint8_t { Skip, Include, Only };

// Run times above `warn` are shown highlighted; above `critical` they fail the case under
// --ensure-time.
struct TimeLimit {
  std::chrono::milliseconds warn;
  std::chrono::milliseconds critical;
};

struct TimeLimits {
  TimeLimit unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
  TimeLimit integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
  TimeLimit doctest{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

  [[nodiscard]] const TimeLimit& for_kind(TestKind kind) const;
};

// Everything the command line and the environment decide, after both have been checked.
struct Options {
  std::vector<std::string> filters;  // free words: keep cases whose name contains one
  std::vector<std::string> skip;     // --skip: leave out cases whose name contains one
  bool exact = false;                // filters and skips must equal the whole name
  IgnoredCases ignored = IgnoredCases::Skip;
  bool exclude_expected_failures = false;  // leave out cases that pass only by failing
  bool run_tests = true;                   // false with --bench alone: every case is ignored
  bool list = false;                       // list the selection instead of running it
  bool fail_fast = false;                  // start nothing new after the first failure
  std::optional<std::string> logfile;      // also record results in this file
  bool capture = true;                     // route each case's output to its own buffer
  std::size_t threads = 1;                 // at most this many cases at once
  ColorChoice color = ColorChoice::Auto;
  ReportFormat format = ReportFormat::Pretty;
  bool show_output = false;              // show the captured output of passing cases too
  bool report_time = false;              // show each case's run time
  bool ensure_time = false;              // a case over its critical time limit fails
  TimeLimits time_limits;                // limits for --report-time and --ensure-time
  std::optional<std::uint64_t> shuffle;  // the seed, when cases run in shuffled order
  bool backtrace = false;                // print a backtrace at a failed assertion
};

// What the command line asks for: the usage text, or a listing or run with these options.
struct Command {
  bool help = false;
  Options options;
};

// Reads the arguments after the program name. Syntax is checked first (unknown options,
// missing or unexpected arguments, repeats), the meaning of the values second. The error is
// the refusal text without the "error: " prefix.
[[nodiscard]] std::expected<Command, std::string> parse_command_line(
    std::span<const std::string_view> arguments);

// The text printed by -h/--help.
[[nodiscard]] std::string usage_text(std::string_view program);

// Reads an unsigned decimal number with an optional "+", giving the messages a user of the
// command line sees for "", "x1" and numbers too large.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_unsigned(std::string_view text);

}  // namespace integrations::harness::detail
