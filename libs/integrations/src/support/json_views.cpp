/*
 * Implements the lenient JSON reads: a parse failure becomes a prefixed error text, and lookups
 * return nothing instead of failing when the member is absent or of another kind.
 */
#include "support/json_views.hpp"

namespace integrations::support::json_views {

std::expected<json::Value, std::string> parse_text(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("JSON parse error: " + parsed.error().to_string());
  return std::move(*parsed);
}

std::optional<std::string_view> text_of(const json::Value* value) noexcept {
  // A null pointer reads as no text, so the result of a lookup can be passed straight in without a
  // separate check.
  return value == nullptr ? std::nullopt : value->as_string();
}

std::optional<std::string_view> text_member(const json::Value& value,
                                            std::string_view key) noexcept {
  return text_of(value.find(key));
}

std::span<const json::Value> elements_at(const json::Value& value,
                                         std::string_view pointer) noexcept {
  const json::Value* found = value.pointer(pointer);
  const json::Array* array = found == nullptr ? nullptr : found->as_array();
  if (array == nullptr) return {};
  // The span points into the array's own storage, so it stays valid only while `value` lives and
  // is left unchanged.
  return {array->begin(), array->end()};
}

}  // namespace integrations::support::json_views
