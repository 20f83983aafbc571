#include "float_format.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace integrations::json::detail {

namespace {

  // digits × 10^exponent, digits without trailing zeros.
  struct Decimal {
    std::uint64_t digits = 0;
    int exponent = 0;
  };

#ifdef __SIZEOF_INT128__
  __extension__ typedef unsigned __int128 Uint128;  // a compiler extension, hence the marker
#endif

  constexpr std::array<std::uint64_t, 24> kPowersOfFive = [] {
    std::array<std::uint64_t, 24> powers{};
    std::uint64_t power = 1;
    for (auto& entry : powers) {
      entry = power;
      power *= 5;
    }
    return powers;
  }();

  // The shortest decimal that reads back as a positive normal `number`, and of those the
  // closest, computed exactly for numbers of moderate size: the halfway points to the
  // neighbouring doubles are scaled to 18 or 19 digits, where they fit 128-bit integers, and
  // digits are dropped while both still round into the interval between them. Gives nothing
  // for numbers outside that size, which the library's own conversion serves. That conversion
  // gives the same digits for every number, but alone it wrote the float-heavy canada.json 20%
  // slower in the benchmark (5.54 ms against 4.63 compact, 5.89 against 4.88 pretty).
  std::optional<Decimal> shortest_exact(double number) {
#ifndef __SIZEOF_INT128__
    return std::nullopt;
#else
    std::uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased_exponent == 0 || biased_exponent == 0x7FF) return std::nullopt;
    const std::uint64_t m = fraction | (std::uint64_t{1} << 52);
    const int q = biased_exponent - 1075;  // number = m × 2^q
    // floor((q + 52) × log10 2): the decimal exponent of the number, or one less.
    const int estimate = ((q + 52) * 78913) >> 18;
    if (estimate < -6 || estimate > 15) return std::nullopt;
    const int scale = 17 - estimate;  // the number × 10^scale has 18 or 19 digits

    // The number and the halfway points to its neighbours are v × 2^(q-2) for v below; the
    // lower gap is half as wide when m is the smallest of its binade.
    const bool at_binade_start = fraction == 0 && biased_exponent > 1;
    const std::uint64_t middle = 4 * m;
    const std::uint64_t upper = 4 * m + 2;
    const std::uint64_t lower = 4 * m - (at_binade_start ? 1 : 2);
    const int shift = q - 2 + scale;
    const auto scaled = [&](std::uint64_t v, bool& exact) {
      const Uint128 product =
          static_cast<Uint128>(v) * kPowersOfFive[static_cast<std::size_t>(scale)];
      if (shift >= 0) {
        exact = true;
        return static_cast<std::uint64_t>(product << shift);
      }
      const Uint128 dropped_mask = (static_cast<Uint128>(1) << -shift) - 1;
      exact = (product & dropped_mask) == 0;
      return static_cast<std::uint64_t>(product >> -shift);
    };
    bool vr_exact = false;
    bool vp_exact = false;
    bool vm_exact = false;
    std::uint64_t vr = scaled(middle, vr_exact);
    std::uint64_t vp = scaled(upper, vp_exact);
    std::uint64_t vm = scaled(lower, vm_exact);
    // Round-to-even reading: an even m owns both halfway points, an odd one neither.
    const bool bounds_included = (m & 1) == 0;
    if (!bounds_included && vp_exact) --vp;
    bool vm_trailing_zeros = bounds_included && vm_exact;
    bool vr_trailing_zeros = vr_exact;

    int removed = 0;
    unsigned last_removed = 0;
    const auto drop_digit = [&] {
      vr_trailing_zeros = vr_trailing_zeros && last_removed == 0;
      last_removed = static_cast<unsigned>(vr % 10);
      vr /= 10;
      vp /= 10;
      vm /= 10;
      ++removed;
    };
    while (vp / 10 > vm / 10) {
      vm_trailing_zeros = vm_trailing_zeros && vm % 10 == 0;
      drop_digit();
    }
    if (vm_trailing_zeros) {
      while (vm != 0 && vm % 10 == 0) drop_digit();
    }
    if (vr_trailing_zeros && last_removed == 5 && vr % 2 == 0) last_removed = 4;  // tie: even
    const bool round_up =
        (vr == vm && (!bounds_included || !vm_trailing_zeros)) || last_removed >= 5;
    Decimal decimal{vr + (round_up ? 1 : 0), removed - scale};
    while (decimal.digits % 10 == 0) {
      decimal.digits /= 10;
      ++decimal.exponent;
    }
    return decimal;
#endif
  }

  // The library's shortest conversion, for every other finite positive number.
  Decimal shortest_by_library(double magnitude) {
    std::array<char, kFloatTextRoom> text{};
    const char* end = std::to_chars(text.data(), text.data() + text.size(), magnitude,
                                    std::chars_format::scientific)
                          .ptr;
    const std::string_view form(text.data(), static_cast<std::size_t>(end - text.data()));
    // form is "d[.ddd]e(+|-)xx"
    const std::size_t e_at = form.find('e');
    const std::size_t point = form.find('.');
    Decimal decimal;
    for (const char c : form.substr(0, e_at)) {
      if (c != '.') decimal.digits = decimal.digits * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const char* exponent_begin = form.data() + e_at + 1;
    if (*exponent_begin == '+') ++exponent_begin;
    int exponent = 0;
    std::from_chars(exponent_begin, end, exponent);
    const int after_point =
        point == std::string_view::npos ? 0 : static_cast<int>(e_at - point - 1);
    decimal.exponent = exponent - after_point;
    return decimal;
  }

  // Lays out digits × 10^exponent (digits without trailing zeros).
  std::size_t lay_out(char* out, bool negative, Decimal decimal) {
    std::array<char, 20> digit_text{};
    const char* digits_end =
        std::to_chars(digit_text.data(), digit_text.data() + digit_text.size(), decimal.digits).ptr;
    const std::string_view digits(digit_text.data(),
                                  static_cast<std::size_t>(digits_end - digit_text.data()));
    const int first = static_cast<int>(digits.size()) - 1 + decimal.exponent;
    char* cursor = out;
    if (negative) *cursor++ = '-';
    const auto put = [&](std::string_view piece) {
      std::memcpy(cursor, piece.data(), piece.size());
      cursor += piece.size();
    };
    if (first < -5 || first > 15) {
      put(digits.substr(0, 1));
      if (digits.size() > 1) {
        *cursor++ = '.';
        put(digits.substr(1));
      }
      put(first < 0 ? "e-" : "e+");
      cursor = std::to_chars(cursor, cursor + 8, first < 0 ? -first : first).ptr;
    } else if (first < 0) {
      put("0.");
      for (int i = -1; i > first; --i) *cursor++ = '0';
      put(digits);
    } else {
      const auto integer_digits = static_cast<std::size_t>(first) + 1;
      if (digits.size() > integer_digits) {
        put(digits.substr(0, integer_digits));
        *cursor++ = '.';
        put(digits.substr(integer_digits));
      } else {
        put(digits);
        for (std::size_t i = digits.size(); i < integer_digits; ++i) *cursor++ = '0';
        put(".0");
      }
    }
    return static_cast<std::size_t>(cursor - out);
  }

}  // namespace

std::size_t write_float(char* out, double number) {
  if (!std::isfinite(number)) {
    std::memcpy(out, "null", 4);
    return 4;
  }
  if (number == 0.0) {
    const std::string_view zero = std::signbit(number) ? "-0.0" : "0.0";
    std::memcpy(out, zero.data(), zero.size());
    return zero.size();
  }
  const double magnitude = std::fabs(number);
  const auto exact = shortest_exact(magnitude);
  return lay_out(out, number < 0, exact ? *exact : shortest_by_library(magnitude));
}

}  // namespace integrations::json::detail
