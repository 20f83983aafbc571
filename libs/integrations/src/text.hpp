// Text helpers shared by every module: one trim, one ASCII and one Unicode lower-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace integrations::text {

// Removes every leading and trailing character with the Unicode White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000) from UTF-8 text. Bytes that are not valid UTF-8 are never trimmed.
[[nodiscard]] std::string_view trim(std::string_view text) noexcept;

// True when the text is empty after trimming.
[[nodiscard]] bool is_blank(std::string_view text) noexcept;

// A to Z become a to z; every other byte stays.
[[nodiscard]] std::string lower_ascii(std::string_view text);

// Unicode default full lower-casing (root locale): one character may become several, and a
// final capital sigma becomes final small sigma. Invalid UTF-8 is replaced by U+FFFD. Texts of
// any size are lower-cased whole, in pieces that ICU's 32-bit lengths can hold; ICU fails only
// when memory runs out, which ends the program as a failed allocation does.
[[nodiscard]] std::string lower_unicode(std::string_view text);

// The text as one segment of an address path: bytes outside letters, digits and "-._~" become
// "%XX" (as do the dots of a "." or ".." segment), so outside input cannot reach another path,
// start a query or cut the address short. Parsers that follow the WHATWG URL standard still
// read "%2E" and "%2E%2E" as dot segments: a caller whose whole segment may be "." or ".."
// refuses it.
[[nodiscard]] std::string percent_encode_segment(std::string_view segment);

namespace detail {
  // The largest piece ICU is given at once. ICU counts in int32_t; a piece's UTF-16 form has at
  // most as many units as it has bytes, lower-casing at most triples that (a full mapping is
  // at most three characters) and each unit gives at most three UTF-8 bytes, so a sixteenth of
  // the int32_t range leaves room for every step.
  inline constexpr std::size_t kMaxPieceBytes =
      static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 16;

  // lower_unicode with pieces of about `piece_bytes` (cut at most three bytes later where a
  // smaller piece would be empty); the result is the same for every piece size.
  [[nodiscard]] std::string lower_unicode_in_pieces(std::string_view text, std::size_t piece_bytes);
}  // namespace detail

}  // namespace integrations::text
