// The harness's own writes to standard output. Every write is checked: a report that could not
// be written must not end as a success.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace integrations::harness::detail {

// A failed write, with the operating system's error number.
struct IoError {
  int code = 0;
};

// "IoError { code: 28, message: \"No space left on device\" }"
[[nodiscard]] std::string debug_text(const IoError& error);

enum class Color : std::uint8_t { Green, Red, Yellow };

class Console {
 public:
  // Writes through `output`, the standard output's buffer as it was before any capture.
  Console(std::streambuf* output, bool colored);

  void write(std::string_view text);
  // Writes `text` in `color` when colouring is on, plainly otherwise.
  void write_colored(std::string_view text, Color color);
  // Pushes everything written so far to the console; false once any write has failed.
  bool flush();

  [[nodiscard]] const std::optional<IoError>& error() const { return error_; }

 private:
  void check();

  std::ostream out_;
  bool colored_;
  std::optional<IoError> error_;
};

}  // namespace integrations::harness::detail
