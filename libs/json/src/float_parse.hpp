// Decimal to double on 64-bit integer arithmetic: a significand of at most 19 digits times a
// power of ten, correctly rounded (ties to even). A quick path that gives the exact answer or
// nothing; the reader falls back to the standard library's reading for what it leaves. It is
// also the only quick path: trying a double multiplication first, for significands of 53 bits,
// costs more than it saves on mixed data, where the processor cannot guess which path is taken.
//
// The method is Eisel–Lemire's: it multiplies the significand, shifted so its top bit is set,
// by the leading 128 bits of the power of five (the power of two is free in the exponent), a
// 64×128-bit multiplication by a truncated power of five. The top 55 bits of that product
// settle the double's 53 bits and the rounding bit unless the truncated tail could still
// carry into them; with the 128-bit powers that can happen only in the one case refused below.
// Ties need an exact product, which a 19-digit significand can reach only for exponents from -4
// to 23; there a product with nothing beyond its rounding bit is a tie.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

#include "powers_of_five.hpp"

namespace integrations::json::detail {

struct Product128 {
  std::uint64_t high;
  std::uint64_t low;
};

inline Product128 multiply_full(std::uint64_t a, std::uint64_t b) noexcept {
#ifdef __SIZEOF_INT128__
  __extension__ using Uint128 = unsigned __int128;  // a compiler extension, hence the marker
  const Uint128 product = static_cast<Uint128>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
#else
  const std::uint64_t a_low = a & 0xFFFFFFFF, a_high = a >> 32;
  const std::uint64_t b_low = b & 0xFFFFFFFF, b_high = b >> 32;
  const std::uint64_t low_low = a_low * b_low;
  const std::uint64_t high_low = a_high * b_low + (low_low >> 32);
  const std::uint64_t low_high = a_low * b_high + (high_low & 0xFFFFFFFF);
  return {a_high * b_high + (high_low >> 32) + (low_high >> 32),
          (low_high << 32) | (low_low & 0xFFFFFFFF)};
#endif
}

inline double double_from_bits(std::uint64_t bits) noexcept {
  double number = 0;
  std::memcpy(&number, &bits, sizeof number);
  return number;
}

// significand × 10^exponent for a significand below 10^19, or nothing when undecided. Too
// large a result is infinity; too small, zero.
inline std::optional<double> decimal_by_power_of_five(std::uint64_t significand,
                                                      std::int64_t exponent) noexcept {
  constexpr int kMantissaBits = 52;
  constexpr std::uint64_t kHidden = std::uint64_t{1} << kMantissaBits;
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  if (significand == 0 || exponent < kSmallestPowerOfFive) return 0.0;
  if (exponent > kLargestPowerOfFive) return kInfinity;
  const auto q = static_cast<int>(exponent);
  const int leading_zeros = std::countl_zero(significand);
  const std::uint64_t w = significand << leading_zeros;

  const PowerOfFive& power = kPowersOfFive[static_cast<std::size_t>(q - kSmallestPowerOfFive)];
  Product128 product = multiply_full(w, power.high);
  // Below the 55 bits that matter, all ones: the low half of the power may still carry in.
  constexpr std::uint64_t kBelowKept = ~std::uint64_t{0} >> (kMantissaBits + 3);
  if ((product.high & kBelowKept) == kBelowKept) {
    const Product128 tail = multiply_full(w, power.low);
    product.low += tail.high;
    if (tail.high > product.low) ++product.high;
  }
  // Outside these exponents the 128-bit power is itself cut short, so a tail of all ones
  // leaves the carry unknown.
  if (product.low == ~std::uint64_t{0} && (q < -27 || q > 55)) return std::nullopt;

  const auto upper_bit = static_cast<int>(product.high >> 63);
  const int shift = upper_bit + 64 - kMantissaBits - 3;
  std::uint64_t mantissa = product.high >> shift;
  // floor(q × log2 10) + 63 is the binary exponent of 10^q scaled as the table holds it.
  int power2 = (((152170 + 65536) * q) >> 16) + 63 + upper_bit - leading_zeros + 1023;

  if (power2 <= 0) {  // subnormal, or nothing at all
    if (-power2 + 1 >= 64) return 0.0;
    mantissa >>= -power2 + 1;
    mantissa += mantissa & 1;
    mantissa >>= 1;
    // Rounding may carry into the smallest normal exponent; the bit ORs in below.
    power2 = mantissa < kHidden ? 0 : 1;
    return double_from_bits(mantissa | static_cast<std::uint64_t>(power2) << kMantissaBits);
  }
  if (product.low <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 &&
      (mantissa << shift) == product.high) {
    mantissa &= ~std::uint64_t{1};  // exactly halfway with an even neighbour below: round down
  }
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (kHidden << 1)) {
    mantissa = kHidden;
    ++power2;
  }
  mantissa &= ~kHidden;
  if (power2 >= 0x7FF) return kInfinity;
  return double_from_bits(mantissa | static_cast<std::uint64_t>(power2) << kMantissaBits);
}

}  // namespace integrations::json::detail
