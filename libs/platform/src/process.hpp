// What the POSIX and the Windows launcher share: the deadline's arithmetic, and the one entry
// each of them provides behind run_and_wait.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "integrations/platform.hpp"

namespace integrations::platform::detail {

using Clock = std::chrono::steady_clock;

// The moment `limit` from now; a huge limit saturates rather than overflows, and a negative
// one has already passed.
[[nodiscard]] Clock::time_point deadline_after(std::chrono::milliseconds limit);

// Rounded up, so that a wait never ends just short of the deadline and spins; zero once it
// has passed.
[[nodiscard]] std::chrono::milliseconds time_left(Clock::time_point deadline);

// Starts the program and waits for it as run_and_wait promises; the name and the arguments
// have been checked for NULs and the name is not empty.
[[nodiscard]] bool spawn_and_wait(const std::string& program,
                                  std::span<const std::string> arguments,
                                  Clock::time_point deadline);

}  // namespace integrations::platform::detail
