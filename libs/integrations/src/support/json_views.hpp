// Lenient reads over the dynamic JSON value for readers that treat a missing member and a member
// of the wrong kind alike: both read as absent.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "integrations/json.hpp"

namespace integrations::support::json_views {

// The whole text read as one JSON value, or "JSON parse error: " and the reader's message with
// its line and column.
[[nodiscard]] std::expected<json::Value, std::string> parse_text(std::string_view text);

// The text of `value` when it is present and a JSON string.
[[nodiscard]] std::optional<std::string_view> text_of(const json::Value* value) noexcept;

// The text of member `key` when `value` is an object holding a JSON string there.
[[nodiscard]] std::optional<std::string_view> text_member(const json::Value& value,
                                                          std::string_view key) noexcept;

// The elements of the array at JSON Pointer `pointer` from `value`; no elements when nothing is
// there or it is not an array. The span refers into `value`.
[[nodiscard]] std::span<const json::Value> elements_at(const json::Value& value,
                                                       std::string_view pointer) noexcept;

}  // namespace integrations::support::json_views
