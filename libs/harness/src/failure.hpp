// What a failing case leaves in its captured text, shared by failed assertions and by the
// runner for cases that end with an exception.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "integrations/harness.hpp"

namespace integrations::harness::detail {

// Names the case running on this thread in failure texts; null outside a case.
void set_current_case(const RegisteredTest* test) noexcept;

// Turns backtraces at failed assertions on or off for the whole process.
void set_backtraces(bool enabled) noexcept;

// Writes "\nthread '<case>' (<thread number>) failed<how>:\n<message>\n<trailer>" to std::cerr,
// which reaches the case's capture buffer when its output is captured and the console otherwise.
void write_failure(std::string_view how, std::string_view message, std::string_view trailer = {});

}  // namespace integrations::harness::detail
