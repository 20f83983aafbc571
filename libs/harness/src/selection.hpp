// Which registered cases a command line selects, and how they are ordered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "integrations/harness.hpp"
#include "options.hpp"

namespace integrations::harness::detail {

struct Selection {
  std::vector<const RegisteredTest*> cases;  // in registry (or shuffled) order
  std::size_t filtered_out = 0;              // registered cases left out
};

// Applies the name filters, the skip filters, the exclusion of expected failures and the
// handling of ignored cases, in that order, keeping the registry's order.
[[nodiscard]] Selection select_cases(const Options& options,
                                     std::span<const RegisteredTest* const> tests);

// Reorders `cases` by `seed`; the same seed gives the same order on every platform.
void shuffle_cases(std::vector<const RegisteredTest*>& cases, std::uint64_t seed);

// Whether a selected case is run rather than reported as ignored.
[[nodiscard]] bool should_run(const Options& options, const RegisteredTest& test);

}  // namespace integrations::harness::detail
