// Word-at-a-time scanning of string contents, shared by the reader and the writers.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace integrations::json::detail {

// The index of the first byte from `at` on that is a quote, a backslash or below 0x20 (and,
// with `StopAtNonAscii`, above 0x7F), or where fewer than eight bytes remain; callers finish
// byte by byte. The borrow tricks may flag bytes above a true hit, never below one, so the
// lowest flag is exact. Big-endian machines skip nothing and leave it all to the byte loop.
template <bool StopAtNonAscii>
std::size_t skip_plain_words(std::string_view text, std::size_t at) noexcept {
  if constexpr (std::endian::native != std::endian::little) return at;
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  for (; text.size() - at >= 8; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, 8);
    const std::uint64_t quote = word ^ (kOnes * '"');
    const std::uint64_t backslash = word ^ (kOnes * '\\');
    std::uint64_t flags = ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                          ((word - kOnes * 0x20) & ~word);
    if constexpr (StopAtNonAscii) flags |= word;
    const std::uint64_t hits = flags & kHighs;
    if (hits != 0) return at + static_cast<std::size_t>(std::countr_zero(hits) / 8);
  }
  return at;
}

}  // namespace integrations::json::detail
