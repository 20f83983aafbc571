// Launching a program and waiting for it: what both platforms share. The launch itself lives in
// posix/process.cpp and windows/process.cpp, of which the build takes one.
#include "process.hpp"

#include <algorithm>
#include <string_view>

#include "integrations/platform.hpp"

namespace integrations::platform {
namespace detail {

  Clock::time_point deadline_after(std::chrono::milliseconds limit) {
    using std::chrono::milliseconds;
    const Clock::time_point now = Clock::now();
    const auto room = std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - now);
    return now + std::clamp(limit, milliseconds::zero(), room);
  }

  std::chrono::milliseconds time_left(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return std::max(left, std::chrono::milliseconds::zero());
  }

}  // namespace detail

namespace {

  // A NUL inside a name or an argument would silently cut it short at the system interface,
  // so such a command line is refused rather than run as something else.
  bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
  }

  bool command_line_is_valid(std::string_view program, std::span<const std::string> arguments) {
    if (program.empty() || has_nul(program)) return false;
    return std::none_of(arguments.begin(), arguments.end(),
                        [](const std::string& argument) { return has_nul(argument); });
  }

}  // namespace

bool run_and_wait(std::string_view program, std::span<const std::string> arguments,
                  std::chrono::milliseconds deadline) {
  const detail::Clock::time_point ends_at = detail::deadline_after(deadline);
  if (!command_line_is_valid(program, arguments)) return false;
  return detail::spawn_and_wait(std::string(program), arguments, ends_at);
}

}  // namespace integrations::platform
