// UTF-8 checks shared by the reader (which refuses bad text) and the value's text constructor
// (which repairs it), so both agree on what well-formed means.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace integrations::json::detail {

namespace utf8_internal {

  inline bool is_continuation(unsigned char byte) noexcept {
    return (byte & 0xC0) == 0x80;
  }

  // The second byte carries the range checks that rule out overlong forms, surrogates and
  // code points beyond U+10FFFF (the table of well-formed byte sequences in Unicode 3.9).
  inline bool second_byte_fits(unsigned char lead, unsigned char second) noexcept {
    switch (lead) {
      case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
      case 0xED:
        return second >= 0x80 && second <= 0x9F;
      case 0xF0:
        return second >= 0x90 && second <= 0xBF;
      case 0xF4:
        return second >= 0x80 && second <= 0x8F;
      default:
        return is_continuation(second);
    }
  }

  inline std::size_t expected_length(unsigned char lead) noexcept {
    if (lead < 0x80) return 1;
    if (lead < 0xC2) return 0;  // continuation byte or overlong two-byte lead
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 0;
  }

}  // namespace utf8_internal

// Length of the well-formed UTF-8 sequence that starts at `text[at]`, or 0 when the bytes there
// do not start one (stray continuation byte, overlong form, encoded surrogate, beyond U+10FFFF,
// or cut short). Precondition: at < text.size().
[[nodiscard]] inline std::size_t utf8_sequence_length(std::string_view text,
                                                      std::size_t at) noexcept {
  using namespace utf8_internal;
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = expected_length(lead);
  if (length <= 1) return length;
  if (text.size() - at < length) return 0;
  if (!second_byte_fits(lead, static_cast<unsigned char>(text[at + 1]))) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[at + i]))) return 0;
  }
  return length;
}

// True when every byte of `text` belongs to a well-formed sequence.
[[nodiscard]] bool is_valid_utf8(std::string_view text) noexcept;

// `text` with every byte that starts no well-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string repair_utf8(std::string_view text);

// Appends the UTF-8 form of a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace integrations::json::detail
