/*
 * Encodes bytes as standard padded Base64 and decodes it back strictly. Encoding packs up to three
 * bytes into a 24-bit group and emits four characters from kAlphabet, with "=" standing in for
 * those a short group lacks. Decoding checks the length and trailing padding first, then maps each
 * character through kSextets, a table built at compile time, gathering six bits at a time and
 * emitting a byte whenever eight are held. It stops at the first fault with an error text naming
 * its offset.
 */
#include "support/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace integrations::support::base64 {
namespace {

  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  constexpr std::int8_t kNotInAlphabet = -1;

  // Every byte value outside the 64 alphabet characters, "=" included, keeps kNotInAlphabet in the
  // reverse table.
  constexpr std::array<std::int8_t, 256> make_sextets() {
    std::array<std::int8_t, 256> sextets{};
    sextets.fill(kNotInAlphabet);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
      sextets[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return sextets;
  }
  constexpr std::array<std::int8_t, 256> kSextets = make_sextets();

  // One or two "=" may close the text; three or more never come out of an encoder.
  std::size_t padding_length(std::string_view text) {
    std::size_t length = 0;
    while (length < text.size() && text[text.size() - 1 - length] == '=') ++length;
    return length;
  }

  std::string offset_error(std::string_view what, std::size_t offset) {
    return std::string(what) + " at offset " + std::to_string(offset);
  }

}  // namespace

std::string encode(std::string_view bytes) {
  std::string text;
  // Four characters for each started group of three bytes: 5 bytes reserve (5+2)/3*4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      // Missing bytes of a short last group read as zero, so the bits they contribute to the final
      // characters are zero.
      const auto byte = i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u;
      group = (group << 8) | byte;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // A group of `count` bytes needs count+1 characters and the rest are "=": one byte 0x4D
      // gives group 0x4D0000, which yields "TQ" and then "==".
      text += i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=';
    }
  }
  return text;
}

std::expected<std::string, std::string> decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::unexpected("invalid Base64 length " + std::to_string(text.size()) +
                           ": not a multiple of 4");
  }
  // Only trailing "=" are counted; an "=" anywhere else stays in `data` and fails the alphabet
  // lookup as an invalid character.
  const std::size_t padding = padding_length(text);
  if (padding > 2) {
    return std::unexpected(offset_error("invalid Base64 padding", text.size() - padding));
  }
  const std::string_view data = text.substr(0, text.size() - padding);

  std::string bytes;
  bytes.reserve(data.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t at = 0; at < data.size(); ++at) {
    const std::int8_t sextet = kSextets[static_cast<unsigned char>(data[at])];
    if (sextet == kNotInAlphabet) {
      return std::unexpected(offset_error("invalid Base64 character", at));
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    bit_count += 6;
    // The top eight held bits form the byte, and bit_count drops back below 8, so each character
    // yields at most one byte; the 0xFF mask drops older bits still sitting higher in `bits`.
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>((bits >> bit_count) & 0xFF);
    }
  }
  // Padding stands for the bytes the last group lacks, so the bits left over must not hold data:
  // a non-zero remainder means two different texts would decode to the same bytes.
  if ((bits & ((1u << bit_count) - 1)) != 0) {
    // For "TR==", 'T' and 'R' supply 12 bits, one byte 0x4D takes eight, and the four left over
    // are 0001, so the text is refused.
    return std::unexpected(offset_error("non-zero Base64 leftover bits", data.size() - 1));
  }
  return bytes;
}

}  // namespace integrations::support::base64
