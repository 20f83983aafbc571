// Reads a JSON text and a card's issue body through the public headers alone; any wrong answer
// ends the program with status 1 and a line saying what differed.
#include <cstdio>
#include <string_view>

#include "integrations/github/issues_client.hpp"
#include "integrations/json.hpp"

namespace {

namespace json = integrations::json;
namespace issues_client = integrations::github::issues_client;

bool check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "consumer: %s\n", what);
  }
  return holds;
}

bool reads_a_text() {
  const auto value = json::parse(R"({"order": {"id": 42, "tags": ["gift"]}})");
  if (!check(value.has_value(), "the text did not parse")) {
    return false;
  }
  const json::Value* id = value->pointer("/order/id");
  return check(id != nullptr && id->as_u64() == 42u, "/order/id is not 42") &&
         check(json::to_compact(*value) == R"({"order":{"id":42,"tags":["gift"]}})",
               "the compact text differs");
}

bool reads_a_card_body() {
  constexpr std::string_view body = R"(```json
{
  "schema_version": 1,
  "card_id": "card-7",
  "recipient_key": "jane-doe",
  "shopify_order_id": "6012345",
  "product_refs": [{"product_id": "prod_1", "serial_id": "HMD-001"}],
  "shipment_status": null,
  "shipment_status_date": null
}
```)";
  const auto card = issues_client::parse_card_body(body);
  return check(card.has_value(), "the card body was refused") &&
         check(card->card_id == "card-7", "card_id is not card-7") &&
         check(card->product_refs.size() == 1 && card->product_refs[0].serial_id == "HMD-001",
               "the product reference differs");
}

}  // namespace

int main() {
  const bool text_ok = reads_a_text();
  const bool card_ok = reads_a_card_body();
  if (!text_ok || !card_ok) {
    return 1;
  }
  std::puts("consumer: read a JSON text and a card body");
  return 0;
}
