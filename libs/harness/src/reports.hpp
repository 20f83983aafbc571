// The report formats: each turns the run's events into text on the console (or in a file).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.hpp"
#include "integrations/harness.hpp"
#include "options.hpp"
#include "selection.hpp"

namespace integrations::harness::detail {

enum class Verdict : std::uint8_t { Passed, Failed, Ignored };

struct CaseOutcome {
  const RegisteredTest* test = nullptr;
  Verdict verdict = Verdict::Passed;
  // The case's captured text, followed by a note when the harness itself failed the case
  // (an expected failure that did not happen, a time limit exceeded).
  std::string output;
  std::optional<std::chrono::nanoseconds> duration;  // absent for cases that did not run
};

struct RunTally {
  std::size_t passed = 0;
  std::size_t failed = 0;
  std::size_t ignored = 0;
  std::size_t filtered_out = 0;
  std::chrono::nanoseconds elapsed{};
  std::vector<CaseOutcome> outcomes;  // in the order the cases finished
};

// Receives the events of one run, all on the controlling thread.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void run_started(std::size_t count, std::optional<std::uint64_t> shuffle_seed) = 0;
  virtual void case_started(const RegisteredTest& test) = 0;
  virtual void case_finished(const CaseOutcome& outcome) = 0;
  // Announces, once, a case still running after `running` in a parallel run.
  virtual void case_running_long(const RegisteredTest& test, std::chrono::milliseconds running) = 0;
  virtual void run_finished(const RunTally& tally) = 0;
  // The first failed write, if any; the run stops reporting after one.
  [[nodiscard]] virtual std::optional<IoError> error() const = 0;
};

// The console report in the format the options ask for.
[[nodiscard]] std::unique_ptr<Reporter> make_console_reporter(const Options& options,
                                                              Console& console);

// The deprecated result log: one line per finished case. Fails when the file cannot be made.
[[nodiscard]] std::expected<std::unique_ptr<Reporter>, IoError> make_logfile_reporter(
    const std::string& path);

// Writes the listing of the selected cases in the format the options ask for.
void write_listing(const Options& options, const Selection& selection, Console& console);

}  // namespace integrations::harness::detail
