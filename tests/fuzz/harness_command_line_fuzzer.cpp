// Fuzz target for the harness's command line. Every line the option parser refuses gets a
// non-empty reason, and the harness itself (a program of it with no cases) refuses the same
// line with status 101, "error: <reason>" on standard error and nothing on standard output.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "harness/program_runner.hpp"
#include "options.hpp"

namespace {

namespace harness = integrations::harness::detail;
using integrations::fuzz::require;

// Starting the program costs about a tenth of a second under the sanitizers, parsing a few
// microseconds: every line is parsed, and one refused line in 4096, chosen by its hash so that a
// failing input fails again when run alone, is also given to the program.
bool is_checked_against_the_program(std::string_view input) {
  return std::hash<std::string_view>{}(input) % 4096 == 0;
}

}  // namespace

// Words are separated by NUL, the one byte no word of a command line holds.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = integrations::fuzz::as_text(data, size);
  const std::vector<std::string_view> words = integrations::fuzz::split_at_nul(input);
  const auto command = harness::parse_command_line(words);
  if (command) return 0;
  require(!command.error().empty());
  if (!is_checked_against_the_program(input)) return 0;
  const harness_tests::Launch launch{std::vector<std::string>(words.begin(), words.end()), {}, {}};
  const auto outcome = harness_tests::run_program(HARNESS_EMPTY_PROGRAM, launch);
  require(outcome.status == 101);
  require(outcome.out.empty());
  require(outcome.err == "error: " + command.error() + "\n");
  return 0;
}
