// Runs the selected cases, each on a new thread of its own, at most `Options::threads` at once,
// and hands every event to the reporters from the controlling thread.
#pragma once

#include <chrono>
#include <memory>
#include <span>

#include "options.hpp"
#include "reports.hpp"
#include "selection.hpp"

namespace integrations::harness::detail {

// A case still running after this long in a parallel run is announced, once.
inline constexpr std::chrono::milliseconds kLongRunningNotice = std::chrono::seconds(60);

// Starts the cases in the selection's order and reports each result as it arrives. Starts
// nothing new once a reporter has failed to write, or after a failure under --fail-fast.
[[nodiscard]] RunTally run_cases(const Options& options, const Selection& selection,
                                 std::span<const std::unique_ptr<Reporter>> reporters,
                                 std::chrono::milliseconds long_running = kLongRunningNotice);

}  // namespace integrations::harness::detail
