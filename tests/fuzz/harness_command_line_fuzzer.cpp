// Fuzz target for the harness's command line. Every line the option parser refuses gets a
// non-empty reason, and the harness itself (a program of it with no cases) refuses the same
// line with status 101, "error: <reason>" on standard error and nothing on standard output.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "options.hpp"

extern char** environ;

namespace {

namespace harness = integrations::harness::detail;
using integrations::fuzz::require;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// libFuzzer's timer signal interrupts blocking calls now and then; an interrupted call is
// simply made again.
std::string read_all(int descriptor) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0 && errno == EINTR) continue;
    require(got > 0);
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  ::close(descriptor);
  return text;
}

int wait_for(pid_t child) {
  int status = 0;
  pid_t waited = 0;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  require(waited == child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Standard error is read to its end first. A refusal writes nothing to standard output; one
// that filled that pipe would stall the program and end the run as a timeout, a fault either
// way.
Outcome run_program(const std::vector<std::string>& words) {
  std::vector<char*> argv{const_cast<char*>(HARNESS_EMPTY_PROGRAM)};
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  int out[2];
  int err[2];
  require(::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  pid_t child = 0;
  require(::posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  Outcome outcome;
  outcome.err = read_all(err[0]);
  outcome.out = read_all(out[0]);
  outcome.status = wait_for(child);
  return outcome;
}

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
  const Outcome outcome = run_program(std::vector<std::string>(words.begin(), words.end()));
  require(outcome.status == 101);
  require(outcome.out.empty());
  require(outcome.err == "error: " + command.error() + "\n");
  return 0;
}
