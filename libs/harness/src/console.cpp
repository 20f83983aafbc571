#include "console.hpp"

#include <cerrno>
#include <system_error>

#include "integrations/harness.hpp"

namespace integrations::harness::detail {

std::string debug_text(const IoError& error) {
  return "IoError { code: " + std::to_string(error.code) +
         ", message: " + quoted(std::system_category().message(error.code)) + " }";
}

Console::Console(std::streambuf* output, bool colored) : out_(output), colored_(colored) {}

void Console::write(std::string_view text) {
  if (error_) return;
  out_.write(text.data(), static_cast<std::streamsize>(text.size()));
  check();
}

void Console::write_colored(std::string_view text, Color color) {
  if (!colored_) return write(text);
  const std::string_view start = color == Color::Green ? "\x1b[32m"
                                 : color == Color::Red ? "\x1b[31m"
                                                       : "\x1b[33m";
  write(std::string(start) + std::string(text) + "\x1b[0m");
}

bool Console::flush() {
  if (!error_) {
    out_.flush();
    check();
  }
  return !error_;
}

void Console::check() {
  if (error_ || out_.good()) return;
  // The stream keeps no error number of its own; errno still holds the failed write's.
  error_ = IoError{errno != 0 ? errno : EIO};
}

}  // namespace integrations::harness::detail
