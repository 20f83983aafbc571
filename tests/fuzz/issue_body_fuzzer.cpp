// Fuzz target for issue bodies and the three records kept in them. A body gives a value or one
// non-empty error, and a record reader passes a body-text error on unchanged. Whatever value or
// card is read comes back equal after it is written as a body and read again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "integrations/github/issues_client.hpp"

namespace {

namespace issues = integrations::github::issues_client;
namespace json = integrations::json;
using integrations::fuzz::require;

template <class Record>
void require_record_or_error(const std::expected<Record, std::string>& record,
                             const std::expected<json::Value, std::string>& value) {
  if (!value) require(!record && record.error() == value.error());
  require(record.has_value() || !record.error().empty());
}

void check_value_round_trip(const json::Value& value) {
  const auto again = issues::parse_issue_body_json(issues::format_issue_body_json(value));
  require(again.has_value() && *again == value);
}

void check_card_round_trip(const issues::CardIssueBody& card) {
  const auto again = issues::parse_card_body(issues::format_card_body(card));
  require(again.has_value() && *again == card);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = integrations::fuzz::as_text(data, size);
  const auto value = issues::parse_issue_body_json(body);
  require(value.has_value() || !value.error().empty());
  if (value) check_value_round_trip(*value);
  require_record_or_error(issues::parse_product_body(body), value);
  require_record_or_error(issues::parse_unit_body(body), value);
  const auto card = issues::parse_card_body(body);
  require_record_or_error(card, value);
  if (card) check_card_round_trip(*card);
  return 0;
}
