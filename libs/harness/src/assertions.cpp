// Assertions for case bodies and the text a failed one leaves behind.
#include <atomic>
#include <iostream>

#include "console.hpp"
#include "failure.hpp"
#include "integrations/harness.hpp"
#include "integrations/json.hpp"
#include "options.hpp"

namespace integrations::harness {

namespace detail {

  namespace {
    thread_local const RegisteredTest* current_case = nullptr;
    std::atomic<bool> backtraces{false};
    // The note on how to get a backtrace is useful once; repeating it for every failure
    // would only bury the messages.
    std::atomic<bool> backtrace_note_given{false};

    std::string thread_line(std::string_view how) {
      const std::string_view name = current_case != nullptr ? current_case->name : "<unnamed>";
      return "thread '" + std::string(name) + "' (" + std::to_string(current_thread_number()) +
             ") failed" + std::string(how) + ":\n";
    }

    std::string backtrace_part() {
      if (backtraces.load()) return stack_backtrace();
      if (backtrace_note_given.exchange(true)) return {};
      return "note: run with `" + std::string(environment::kBacktrace) +
             "=1` environment variable to display a backtrace\n";
    }
  }  // namespace

  void set_current_case(const RegisteredTest* test) noexcept {
    current_case = test;
  }

  void set_backtraces(bool enabled) noexcept {
    backtraces.store(enabled);
  }

  void write_failure(std::string_view how, std::string_view message, std::string_view trailer) {
    // One write, so a failure text never interleaves with another thread's output.
    std::string text = "\n";
    text += thread_line(how);
    text += message;
    text += '\n';
    text += trailer;
    std::cerr << text << std::flush;
  }

  void fail_equality(std::string_view left, std::string_view right, std::string_view message,
                     std::source_location where) {
    std::string text = "assertion `left == right` failed";
    if (!message.empty()) text += ": " + std::string(message);
    text += "\n  left: " + std::string(left) + "\n right: " + std::string(right);
    fail(text, where);
  }

}  // namespace detail

RunResult assert_test_result() noexcept {
  return {};
}

void fail(std::string_view message, std::source_location where) {
  detail::write_failure(" at " + std::string(where.file_name()) + ":" +
                            std::to_string(where.line()) + ":" + std::to_string(where.column()),
                        message, detail::backtrace_part());
  throw AssertionFailure{std::string(message)};
}

std::string quoted(std::string_view text) {
  return json::debug_quoted(text);
}

}  // namespace integrations::harness
