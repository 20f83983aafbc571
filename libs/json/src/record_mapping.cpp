/*
 * Builds the error messages used when mapping JSON values onto record fields, and reads u32,
 * string and optional string values, returning either the value or one of those messages.
 * describe_found names the kind of value found, adding the number or text for scalars, and
 * invalid_type and invalid_value wrap that with what was expected. read_optional_text treats null
 * as absent and otherwise defers to read_text, passing its error through unchanged.
 */
#include <limits>

#include "integrations/json/mapping.hpp"

namespace integrations::json::mapping_detail {
namespace {

  std::string describe_number(const Value& number) {
    // Trying u64 first prints non-negative integers as unsigned, and negatives fall through to
    // i64. Anything else is shown as a float, or as 0.0 when it has no float reading.
    if (const auto whole = number.as_u64()) return "integer `" + std::to_string(*whole) + "`";
    if (const auto whole = number.as_i64()) return "integer `" + std::to_string(*whole) + "`";
    return "floating point `" + float_text(number.as_float().value_or(0.0)) + "`";
  }

  std::string invalid_value(const Value& found, std::string_view expected) {
    return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
  }

}  // namespace

std::string describe_found(const Value& found) {
  switch (found.kind()) {
    case Kind::Null:
      return "null";
    case Kind::Bool:
      return found.as_bool().value_or(false) ? "boolean `true`" : "boolean `false`";
    case Kind::Number:
      return describe_number(found);
    case Kind::String:
      return "string " + debug_quoted(found.as_string().value_or(""));
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  // Reached only when kind() returns a value outside the listed cases.
  return "null";
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string invalid_type(const Value& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::expected<std::uint32_t, std::string> read_u32(const Value& value) {
  constexpr std::string_view kExpected = "u32";
  const auto whole = value.as_u64();
  // For example, 4294967295 is returned as is, while 4294967296 fails here and reports an invalid
  // value rather than an invalid type.
  if (whole && *whole <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(*whole);
  }
  // An integer outside the range is a wrong value; anything else, a float included, is a wrong
  // kind.
  if (whole || value.as_i64()) return std::unexpected(invalid_value(value, kExpected));
  return std::unexpected(invalid_type(value, kExpected));
}

std::expected<std::string, std::string> read_text(const Value& value) {
  if (const auto text = value.as_string()) return std::string(*text);
  return std::unexpected(invalid_type(value, "a string"));
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const Value& value) {
  if (value.is_null()) return std::optional<std::string>();
  auto text = read_text(value);
  if (!text) return std::unexpected(std::move(text.error()));
  return std::optional<std::string>(std::move(*text));
}

}  // namespace integrations::json::mapping_detail
