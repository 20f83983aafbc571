#include "text.hpp"

#include <unicode/ustring.h>

#include <array>
#include <cstdint>
#include <optional>

namespace integrations::text {
namespace {

  constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  }

  // Every White_Space character is at most three bytes long in UTF-8, so a character that is
  // longer, or a byte sequence that is not UTF-8, simply stops the trim.
  struct Decoded {
    char32_t code_point;
    std::size_t length;
  };

  std::optional<Decoded> decode_at(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::size_t left = text.size() - at;
    if (byte(0) < 0x80) return Decoded{byte(0), 1};
    const auto continuation = [&](std::size_t i) { return i < left && (byte(i) & 0xC0) == 0x80; };
    if ((byte(0) & 0xE0) == 0xC0 && continuation(1)) {
      const char32_t c = (char32_t{byte(0) & 0x1Fu} << 6) | (byte(1) & 0x3Fu);
      return c >= 0x80 ? std::optional(Decoded{c, 2}) : std::nullopt;
    }
    if ((byte(0) & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
      const char32_t c =
          (char32_t{byte(0) & 0x0Fu} << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
      return c >= 0x800 ? std::optional(Decoded{c, 3}) : std::nullopt;
    }
    return std::nullopt;
  }

  // Length of the white space character that ends at `end`, or 0.
  std::size_t white_space_before(std::string_view text, std::size_t end) noexcept {
    for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
      const auto decoded = decode_at(text, end - length);
      if (decoded && decoded->length == length) {
        return is_white_space(decoded->code_point) ? length : 0;
      }
    }
    return 0;
  }

}  // namespace

std::string_view trim(std::string_view text) noexcept {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) noexcept {
  return trim(text).empty();
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

std::string lower_unicode(std::string_view text) {
  // UTF-8 -> UTF-16 -> full lower-casing -> UTF-8, each step sized by a first pre-flight call.
  const auto to_utf16 = [](std::string_view utf8) {
    std::u16string out;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const auto size = static_cast<int32_t>(utf8.size());
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), size, 0xFFFD, nullptr, &status);
    out.resize(static_cast<std::size_t>(length));
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(out.data(), length, nullptr, utf8.data(), size, 0xFFFD, nullptr, &status);
    return out;
  };
  const std::u16string source = to_utf16(text);
  const auto source_length = static_cast<int32_t>(source.size());

  UErrorCode status = U_ZERO_ERROR;
  const int32_t lowered_length =
      u_strToLower(nullptr, 0, source.data(), source_length, "", &status);
  std::u16string lowered(static_cast<std::size_t>(lowered_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lowered.data(), lowered_length, source.data(), source_length, "", &status);

  std::string out;
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &out_length, lowered.data(), lowered_length, &status);
  out.resize(static_cast<std::size_t>(out_length));
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, nullptr, lowered.data(), lowered_length, &status);
  return out;
}

std::string percent_encode_segment(std::string_view segment) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(segment.size());
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    // "." and ".." as whole segments would climb the path, so their dots are encoded too.
    const bool dot_segment = segment == "." || segment == "..";
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~' ||
                            (c == '.' && !dot_segment);
    if (unreserved) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += hex[byte >> 4];
      encoded += hex[byte & 0xF];
    }
  }
  return encoded;
}

}  // namespace integrations::text
