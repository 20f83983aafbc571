// Strict standard Base64: the alphabet A-Z a-z 0-9 + /, with canonical "=" padding.
//
// Decoding accepts only what encoding produces: a whole number of four-character groups, at
// most two "=" and only at the end, and zero bits in the part of the last data character that
// no byte uses. Line breaks, blanks and every other character are refused, so a caller that
// receives wrapped content removes its line feeds first and decides what else it tolerates.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace integrations::support::base64 {

// The Base64 text of `bytes`, padded with "=" to a multiple of four characters.
[[nodiscard]] std::string encode(std::string_view bytes);

// The bytes that `text` encodes, or an error text naming the first fault.
[[nodiscard]] std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace integrations::support::base64
