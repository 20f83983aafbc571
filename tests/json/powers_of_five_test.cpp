// The reader's table of powers of five, recomputed from its definition with exact integers, so
// the table can be trusted and, from these lines, regenerated.
#include "powers_of_five.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace integrations::json::detail {
namespace {

  // A natural number in 32-bit limbs, least significant first: just the arithmetic the table's
  // definition needs.
  class Natural {
   public:
    explicit Natural(std::uint32_t value) : limbs_{value} {}

    void multiply(std::uint32_t factor) {
      std::uint64_t carry = 0;
      for (std::uint32_t& limb : limbs_) {
        const std::uint64_t product = std::uint64_t{limb} * factor + carry;
        limb = static_cast<std::uint32_t>(product);
        carry = product >> 32;
      }
      if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    }

    void add_one() {
      for (std::uint32_t& limb : limbs_) {
        if (++limb != 0) return;
      }
      limbs_.push_back(1);
    }

    // Doubles the number and adds `bit`.
    void shift_in(bool bit) {
      std::uint32_t carry = bit ? 1 : 0;
      for (std::uint32_t& limb : limbs_) {
        const std::uint32_t out = limb >> 31;
        limb = limb << 1 | carry;
        carry = out;
      }
      if (carry != 0) limbs_.push_back(carry);
    }

    [[nodiscard]] bool at_least(const Natural& other) const {
      const std::size_t length = std::max(limbs_.size(), other.limbs_.size());
      for (std::size_t i = length; i-- > 0;) {
        if (limb(i) != other.limb(i)) return limb(i) > other.limb(i);
      }
      return true;
    }

    // Precondition: at_least(other).
    void subtract(const Natural& other) {
      std::int64_t borrow = 0;
      for (std::size_t i = 0; i < limbs_.size(); ++i) {
        std::int64_t difference = std::int64_t{limbs_[i]} - other.limb(i) - borrow;
        borrow = difference < 0 ? 1 : 0;
        if (difference < 0) difference += std::int64_t{1} << 32;
        limbs_[i] = static_cast<std::uint32_t>(difference);
      }
      while (limbs_.size() > 1 && limbs_.back() == 0) limbs_.pop_back();
    }

    [[nodiscard]] std::ptrdiff_t bit_length() const {
      std::ptrdiff_t length = static_cast<std::ptrdiff_t>(32 * limbs_.size());
      while (length > 0 && !bit(length - 1)) --length;
      return length;
    }

    // The 64 bits from bit `low` up; bits below the number's first count as zeros.
    [[nodiscard]] std::uint64_t bits_from(std::ptrdiff_t low) const {
      std::uint64_t word = 0;
      for (int i = 63; i >= 0; --i) word = word << 1 | (bit(low + i) ? 1 : 0);
      return word;
    }

   private:
    [[nodiscard]] std::uint32_t limb(std::size_t index) const {
      return index < limbs_.size() ? limbs_[index] : 0;
    }
    [[nodiscard]] bool bit(std::ptrdiff_t index) const {
      if (index < 0) return false;
      const auto at = static_cast<std::size_t>(index);
      return (limb(at / 32) >> (at % 32) & 1) != 0;
    }

    std::vector<std::uint32_t> limbs_;
  };

  // floor(2^exponent / divisor), by long division a bit at a time.
  Natural power_of_two_divided(std::size_t exponent, const Natural& divisor) {
    Natural quotient(0);
    Natural remainder(0);
    for (std::size_t i = 0; i <= exponent; ++i) {
      remainder.shift_in(i == 0);
      const bool fits = remainder.at_least(divisor);
      if (fits) remainder.subtract(divisor);
      quotient.shift_in(fits);
    }
    return quotient;
  }

  // The number shifted so that its top bit is bit 127, and cut there.
  PowerOfFive leading_128_bits(const Natural& number) {
    const std::ptrdiff_t top = number.bit_length();
    return {number.bits_from(top - 64), number.bits_from(top - 128)};
  }

  // The entry for 5^q as powers_of_five.hpp defines it.
  PowerOfFive entry_by_definition(int q) {
    Natural power(1);
    for (int i = 0; i < std::abs(q); ++i) power.multiply(5);
    if (q >= 0) return leading_128_bits(power);
    const auto length = static_cast<std::size_t>(power.bit_length());
    const std::size_t exponent = q >= -27 ? length + 127 : 2 * length + 128;
    Natural reciprocal = power_of_two_divided(exponent, power);
    reciprocal.add_one();
    return leading_128_bits(reciprocal);
  }

  // The entry as the table writes it.
  std::string table_line(const PowerOfFive& entry, int q) {
    char line[64];
    std::snprintf(line, sizeof line, "{0x%016" PRIX64 ", 0x%016" PRIX64 "},  // 5^%d", entry.high,
                  entry.low, q);
    return line;
  }

  TEST(PowersOfFive, EveryEntryIsItsDefinition) {
    for (int q = kSmallestPowerOfFive; q <= kLargestPowerOfFive; ++q) {
      const PowerOfFive& entry = kPowersOfFive[static_cast<std::size_t>(q - kSmallestPowerOfFive)];
      EXPECT_EQ(table_line(entry, q), table_line(entry_by_definition(q), q));
    }
  }

}  // namespace
}  // namespace integrations::json::detail
