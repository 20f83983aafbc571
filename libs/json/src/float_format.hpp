// Float text: the shortest digits that read back as the same double, laid out by the decimal
// exponent of the first digit (plain from -5 to 15, with an exponent otherwise).
#pragma once

#include <cstddef>

namespace integrations::json::detail {

// Room for the longest float text: a sign, "0.0000", 17 digits and a point, or a sign, 17
// digits, a point and "e-324".
inline constexpr std::size_t kFloatTextRoom = 40;
// The longest text write_float gives: "-2.2250738585072014e-308" and "-0.000012345678901234567".
inline constexpr std::size_t kLongestFloatText = 24;

// Writes the text of `number` at `out` (which has kFloatTextRoom bytes) and returns its
// length. A number that is not finite is written as null, the value it would become.
std::size_t write_float(char* out, double number);

}  // namespace integrations::json::detail
