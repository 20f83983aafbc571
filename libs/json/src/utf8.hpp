// UTF-8 checks shared by the reader (which refuses bad text) and the value's text constructor
// (which repairs it), so both agree on what well-formed means.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace integrations::json::detail {

// Length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when the bytes there
// do not start one (stray continuation byte, overlong form, encoded surrogate, beyond U+10FFFF,
// or cut short). Precondition: at < text.size().
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t at) noexcept;

// True when every byte of `text` belongs to a well-formed sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string repair_utf8(std::string_view text);

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace integrations::json::detail
