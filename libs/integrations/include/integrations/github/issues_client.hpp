// Issue bodies: the fenced JSON block that the workflow keeps in GitHub issues, the typed records
// stored in it (cards, products, product units), card titles and note comments.
//
// An issue body is written as "```json", the value in pretty form and "```" on lines of their
// own. Reading is more lenient: the body is trimmed, a "```json" or plain "```" opening is
// dropped together with everything from the last "```" on, and bare JSON without fences is read
// as it is. Readers report one error text and never a partial record.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/json.hpp"

namespace integrations::github::issues_client {

// ---- Body text -------------------------------------------------------------------------------

// The JSON value of an issue body (any kind), or "Missing closing ``` fence", or
// "JSON parse error: " followed by the reader's message with its line and column.
[[nodiscard]] std::expected<json::Value, std::string> parse_issue_body_json(std::string_view body);

// "```json", the pretty text of `value` and "```", joined by line feeds, none at the end.
[[nodiscard]] std::string format_issue_body_json(const json::Value& value);

// "<recipient> - <first product or (no products)>[ <serial>][ (+n)][ [<order id>]]", where n
// counts the products after the first. Nothing is trimmed or escaped.
[[nodiscard]] std::string format_card_title(std::string_view recipient,
                                            std::span<const std::string> product_names,
                                            std::optional<std::string_view> serial,
                                            std::optional<std::string_view> order_id);

// The "`qv-note`" marker, an empty line and each line of the note as "> _<line>_".
[[nodiscard]] std::string format_note_comment(std::string_view note);

// ---- Records ---------------------------------------------------------------------------------
// Field names are the JSON keys. Values are taken unchanged; an empty text stays a text.

struct CardProductRef {
  std::string product_id;
  std::optional<std::string> serial_id;
  std::optional<std::string> product_name;

  friend bool operator==(const CardProductRef&, const CardProductRef&) = default;
};

struct CardIssueBody {
  std::uint32_t schema_version = 0;
  std::string card_id;
  std::string recipient_key;
  std::optional<std::string> shopify_order_id;
  std::vector<CardProductRef> product_refs;
  std::optional<std::string> shipment_status;
  std::optional<std::string> shipment_status_date;

  friend bool operator==(const CardIssueBody&, const CardIssueBody&) = default;
};

struct ProductIssueBody {
  std::uint32_t schema_version = 0;
  std::string product_id;
  std::optional<std::string> image_url;
  std::optional<std::string> shopify_product_url;

  friend bool operator==(const ProductIssueBody&, const ProductIssueBody&) = default;
};

struct ProductUnitIssueBody {
  std::uint32_t schema_version = 0;
  std::string serial_id;
  std::string product_id;
  std::string state;
  std::optional<std::string> assigned_card_id;

  friend bool operator==(const ProductUnitIssueBody&, const ProductUnitIssueBody&) = default;
};

// Each reader passes the body-text errors on unchanged; a value that does not map onto the
// record gives the reader's prefix ("CardIssueBody parse error: ", "ProductIssueBody deserialize
// error: ", "ProductUnitIssueBody deserialize error: ") and the mapping's message.
[[nodiscard]] std::expected<CardIssueBody, std::string> parse_card_body(std::string_view body);
[[nodiscard]] std::expected<ProductIssueBody, std::string> parse_product_body(
    std::string_view body);
[[nodiscard]] std::expected<ProductUnitIssueBody, std::string> parse_unit_body(
    std::string_view body);

// The card as an issue body: all seven members, absent texts as null, keys in byte-wise order.
[[nodiscard]] std::string format_card_body(const CardIssueBody& card);

}  // namespace integrations::github::issues_client
