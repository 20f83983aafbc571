#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

namespace integrations::text {
namespace {

  constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
  }

  // A character read from its one well-formed UTF-8 form; anything else (overlong forms,
  // surrogates, truncated or stray bytes) is not UTF-8 and reads as nothing, which stops a trim
  // and a look-ahead alike.
  struct Decoded {
    char32_t code_point;
    std::size_t length;
  };

  constexpr bool is_continuation(char byte) noexcept {
    return (static_cast<std::uint8_t>(byte) & 0xC0) == 0x80;
  }

  std::optional<Decoded> decode_at(std::string_view text, std::size_t at) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::size_t left = text.size() - at;
    const auto continuation = [&](std::size_t i) {
      return i < left && is_continuation(text[at + i]);
    };
    const auto bits = [&](std::size_t i) { return char32_t{byte(i) & 0x3Fu}; };
    if (byte(0) < 0x80) return Decoded{byte(0), 1};
    if ((byte(0) & 0xE0) == 0xC0 && continuation(1)) {
      const char32_t c = (char32_t{byte(0) & 0x1Fu} << 6) | bits(1);
      return c >= 0x80 ? std::optional(Decoded{c, 2}) : std::nullopt;
    }
    if ((byte(0) & 0xF0) == 0xE0 && continuation(1) && continuation(2)) {
      const char32_t c = (char32_t{byte(0) & 0x0Fu} << 12) | (bits(1) << 6) | bits(2);
      const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
      return c >= 0x800 && !surrogate ? std::optional(Decoded{c, 3}) : std::nullopt;
    }
    if ((byte(0) & 0xF8) == 0xF0 && continuation(1) && continuation(2) && continuation(3)) {
      const char32_t c =
          (char32_t{byte(0) & 0x07u} << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
      return c >= 0x10000 && c <= 0x10FFFF ? std::optional(Decoded{c, 4}) : std::nullopt;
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

  // ---- Lower-casing in pieces ------------------------------------------------------------------
  // ICU measures texts in int32_t, so a text is lower-cased piece by piece. The only context the
  // root locale's lower-casing reads is the final-sigma rule: whether the nearest character
  // before and after a capital sigma that is not case-ignorable is cased. Each piece is
  // lower-cased with a stand-in for that nearest character on either side, so any cut gives
  // the same text as one call over the whole.

  // A failed ICU call here means memory ran out or a piece broke the size limit below; going on
  // would give a wrong text, and std::string ends the program on exhausted memory too.
  void require(bool holds) noexcept {
    if (!holds) std::abort();
  }

  void require_success(UErrorCode status) noexcept {
    require(U_SUCCESS(status));
  }

  // A pre-flight call reports the size it needs as an overflow; any other failure is real.
  void require_measured(UErrorCode& status) noexcept {
    if (status == U_BUFFER_OVERFLOW_ERROR) status = U_ZERO_ERROR;
    require_success(status);
  }

  int32_t icu_length(std::size_t size) noexcept {
    require(size <= static_cast<std::size_t>(std::numeric_limits<int32_t>::max()));
    return static_cast<int32_t>(size);
  }

  std::u16string to_utf16(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const int32_t size = icu_length(utf8.size());
    u_strFromUTF8WithSub(nullptr, 0, &length, utf8.data(), size, 0xFFFD, nullptr, &status);
    require_measured(status);
    std::u16string utf16(static_cast<std::size_t>(length), u'\0');
    u_strFromUTF8WithSub(utf16.data(), length, nullptr, utf8.data(), size, 0xFFFD, nullptr,
                         &status);
    require_success(status);
    return utf16;
  }

  std::u16string to_lower(std::u16string_view source) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t size = icu_length(source.size());
    const int32_t length = u_strToLower(nullptr, 0, source.data(), size, "", &status);
    require_measured(status);
    std::u16string lowered(static_cast<std::size_t>(length), u'\0');
    require(u_strToLower(lowered.data(), length, source.data(), size, "", &status) == length);
    require_success(status);
    return lowered;
  }

  void append_utf8(std::string& out, std::u16string_view utf16) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    const int32_t size = icu_length(utf16.size());
    u_strToUTF8(nullptr, 0, &length, utf16.data(), size, &status);
    require_measured(status);
    const std::size_t old_size = out.size();
    out.resize(old_size + static_cast<std::size_t>(length));
    u_strToUTF8(out.data() + old_size, length, nullptr, utf16.data(), size, &status);
    require_success(status);
  }

  // ICU reads case-ignorable first, as the final-sigma rule does: a character that is both
  // (U+0345, modifier letters) is skipped rather than counted as cased.
  bool is_case_ignorable(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE) != 0;
  }

  bool is_cased(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) != 0;
  }

  // Whether the first character from `at` on that is not case-ignorable is cased. The end of
  // the text and bytes that are not UTF-8 (U+FFFD to ICU, neither cased nor ignorable) are not.
  bool next_is_cased(std::string_view text, std::size_t at) noexcept {
    while (at < text.size()) {
      const auto decoded = decode_at(text, at);
      if (!decoded) return false;
      if (!is_case_ignorable(decoded->code_point)) return is_cased(decoded->code_point);
      at += decoded->length;
    }
    return false;
  }

  // Whether the piece's last character that is not case-ignorable is cased; absent when every
  // character of the piece is case-ignorable, so the answer from before the piece still holds.
  std::optional<bool> last_is_cased(std::u16string_view piece) noexcept {
    for (std::size_t at = piece.size(); at > 0;) {
      UChar32 c = 0;
      U16_PREV(piece.data(), 0, at, c);
      if (!is_case_ignorable(static_cast<char32_t>(c))) return is_cased(static_cast<char32_t>(c));
    }
    return std::nullopt;
  }

  // No UTF-8 sequence, well formed or not, reaches across a byte that can start one, nor past
  // three continuation bytes: cut there, both sides read as they would in one text.
  bool is_piece_boundary(std::string_view text, std::size_t at) noexcept {
    if (at >= text.size() || !is_continuation(text[at])) return true;
    for (std::size_t back = 1; back <= 3 && back <= at; ++back) {
      if (!is_continuation(text[at - back])) return false;
    }
    return true;
  }

  // The end of the piece that starts at `start`: the last boundary within `piece_bytes`, or the
  // first after it when a piece that small would be empty. Boundaries are at most four bytes
  // apart, so both searches are short.
  std::size_t piece_end(std::string_view text, std::size_t start, std::size_t piece_bytes) {
    if (text.size() - start <= piece_bytes) return text.size();
    const std::size_t limit = start + std::max<std::size_t>(piece_bytes, 1);
    for (std::size_t end = limit; end > start; --end) {
      if (is_piece_boundary(text, end)) return end;
    }
    std::size_t end = limit;
    while (!is_piece_boundary(text, end)) ++end;
    return end;
  }

  // "a" is cased and lower-cases to itself, one unit long: it stands in for a cased neighbour
  // and comes off the result again.
  std::u16string lower_in_context(std::u16string_view piece, bool after_cased, bool before_cased) {
    if (!after_cased && !before_cased) return to_lower(piece);
    std::u16string source;
    source.reserve(piece.size() + 2);
    if (after_cased) source += u'a';
    source += piece;
    if (before_cased) source += u'a';
    std::u16string lowered = to_lower(source);
    if (before_cased) lowered.pop_back();
    if (after_cased) lowered.erase(0, 1);
    return lowered;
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
  return detail::lower_unicode_in_pieces(text, detail::kMaxPieceBytes);
}

namespace detail {

  std::string lower_unicode_in_pieces(std::string_view text, std::size_t piece_bytes) {
    std::string lowered;
    lowered.reserve(text.size());
    // Whether the last character before the piece that is not case-ignorable is cased: the
    // one fact about the earlier text that the final-sigma rule asks for.
    bool after_cased = false;
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = piece_end(text, start, piece_bytes);
      const std::u16string piece = to_utf16(text.substr(start, end - start));
      append_utf8(lowered, lower_in_context(piece, after_cased, next_is_cased(text, end)));
      after_cased = last_is_cased(piece).value_or(after_cased);
      start = end;
    }
    return lowered;
  }

}  // namespace detail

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
