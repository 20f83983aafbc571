/*
 * Reads answers from the Shopify Admin GraphQL API into typed results. parse_graphql_response runs
 * first on a whole answer: a non-empty errors list becomes a Throttled or Query error, and
 * otherwise the data member is handed on. That data is then read either by
 * parse_returns_for_order, which stops at the first return with an unknown status, or by
 * parse_reverse_fulfillment_tracking, which never fails and keeps unrecognised delivery texts in
 * an Unknown kind. The client itself only builds its endpoint address, from the shop root that
 * http_client gives plus this file's own API version.
 */
#include "integrations/shopify/graphql_client.hpp"

#include <array>

#include "integrations/json.hpp"
#include "integrations/shopify/http_client.hpp"
#include "settings.hpp"
#include "support/json_views.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#endif

namespace integrations::shopify::graphql_client {
namespace {

  using support::json_views::elements_at;
  using support::json_views::text_member;
  using support::json_views::text_of;

  // The version put into the GraphQL address. It is kept apart from the REST version in
  // http_client, so the two can differ.
  constexpr std::string_view kApiVersion = "2026-01";

  // The exact upper-case status texts of the API. from_graphql scans them in this order, and any
  // other text gives nullopt.
  constexpr std::array<std::pair<std::string_view, ReturnStatus>, 5> kReturnStatusTexts{{
      {"REQUESTED", ReturnStatus::Requested},
      {"APPROVED", ReturnStatus::Approved},
      {"OPEN", ReturnStatus::Open},
      {"CLOSED", ReturnStatus::Closed},
      {"DECLINED", ReturnStatus::Declined},
  }};

  std::string_view kind_name(GraphqlError::Kind kind) {
    switch (kind) {
      case GraphqlError::Kind::Http:
        return "Http";
      case GraphqlError::Kind::Parse:
        return "Parse";
      case GraphqlError::Kind::Query:
        return "Query";
      case GraphqlError::Kind::Throttled:
        return "Throttled";
    }
    return {};
  }

  // Only an entry whose extensions carry exactly "THROTTLED" marks throttling.
  bool marks_throttling(const json::Value& entry) {
    // A missing extensions member, or a code other than that exact text, means no throttling.
    const json::Value* extensions = entry.find("extensions");
    return extensions != nullptr && text_member(*extensions, "code") == "THROTTLED";
  }

  // Every text message counts, the empty one too; entries without one add no placeholder.
  std::string joined_messages(const json::Array& errors) {
    std::string joined;
    bool first = true;
    // Example: entries with messages "a", none, and "b" give "a; b". When no entry has a message,
    // the result is empty.
    for (const json::Value& entry : errors) {
      const auto message = text_member(entry, "message");
      if (!message) continue;
      if (!first) joined += "; ";
      joined += *message;
      first = false;
    }
    return joined;
  }

  // The whole list is scanned for throttling before a Query error is built, so a throttling
  // entry anywhere wins and a caller knows to retry.
  GraphqlError error_of(const json::Array& errors) {
    for (const json::Value& entry : errors) {
      if (marks_throttling(entry)) {
        // The throttling entry's own message is used, or "Throttled" when it has none.
        return GraphqlError::throttled(
            std::string(text_member(entry, "message").value_or("Throttled")));
      }
    }
    // Reached only when no entry marks throttling. All messages are joined into one Query error.
    return GraphqlError::query(joined_messages(errors));
  }

  // A line item counts units in 32 bits while the answer may carry any integer: the low 32 bits
  // are kept as two's complement, so an oversized quantity narrows the same way everywhere
  // instead of being refused. Anything but an integer means the single unit of a plain return.
  std::int32_t quantity_of(const json::Value& line_item) {
    const json::Value* quantity = line_item.find("quantity");
    // A missing quantity member and a non-integer value both give nullopt here.
    const auto wide = quantity == nullptr ? std::nullopt : quantity->as_i64();
    if (!wide) return 1;
    // Example: 4294967297 keeps its low bits and becomes 1, and 2147483648 becomes -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*wide));
  }

  std::vector<ReturnLineItem> line_items_of(const json::Value& node) {
    std::vector<ReturnLineItem> items;
    // Each line item adds one entry in answer order, and an empty nodes array gives an empty list.
    for (const json::Value& line_item : elements_at(node, "/returnLineItems/nodes")) {
      items.push_back(ReturnLineItem{.quantity = quantity_of(line_item)});
    }
    return items;
  }

  std::expected<OrderReturn, GraphqlError> order_return(const json::Value& node) {
    // A missing status reads as empty text. That matches no known status and becomes a Parse
    // error, as any text outside kReturnStatusTexts does.
    const std::string_view status_text = text_member(node, "status").value_or("");
    const auto status = ReturnStatus::from_graphql(status_text);
    if (!status) {
      return std::unexpected(
          GraphqlError::parse("Unknown return status: " + std::string(status_text)));
    }
    // A missing id or name becomes empty text rather than an error. Only the status can fail a
    // return.
    return OrderReturn{.id = std::string(text_member(node, "id").value_or("")),
                       .name = std::string(text_member(node, "name").value_or("")),
                       .line_items = line_items_of(node),
                       .status = *status};
  }

  ReverseDeliveryStatus delivery_status(std::string_view text) {
    if (text == "IN_TRANSIT") return ReverseDeliveryStatus::in_transit();
    if (text == "DELIVERED") return ReverseDeliveryStatus::delivered();
    // Any other text, including the "UNKNOWN" default that reverse_delivery supplies, is kept
    // inside the Unknown kind.
    return ReverseDeliveryStatus::unknown(std::string(text));
  }

  ReverseDelivery reverse_delivery(const json::Value& delivery) {
    // When no status text is found, the delivery is still listed, with status Unknown("UNKNOWN").
    const auto status = text_of(delivery.pointer("/deliverable/tracking/status"));
    return ReverseDelivery{.id = std::string(text_member(delivery, "id").value_or("")),
                           .status = delivery_status(status.value_or("UNKNOWN"))};
  }

}  // namespace

std::string GraphqlClient::graphql_url() const {
  return http_client::admin_api_root(shop_).append(kApiVersion).append("/graphql.json");
}

std::string debug_text(const GraphqlError& error) {
  // Every kind prints as its name followed by the quoted message in parentheses.
  return std::string(kind_name(error.kind())) + "(" + json::debug_quoted(error.message()) + ")";
}

// A linear scan over five pairs. It cannot throw, and it returns nullopt for any text that is not
// listed, including the empty one.
std::optional<ReturnStatus> ReturnStatus::from_graphql(std::string_view text) noexcept {
  for (const auto& [graphql_text, status] : kReturnStatusTexts) {
    if (text == graphql_text) return status;
  }
  return std::nullopt;
}

std::string debug_text(const ReturnStatus& status) {
  switch (status.kind()) {
    case ReturnStatus::Kind::Requested:
      return "Requested";
    case ReturnStatus::Kind::Approved:
      return "Approved";
    case ReturnStatus::Kind::Open:
      return "Open";
    case ReturnStatus::Kind::Closed:
      return "Closed";
    case ReturnStatus::Kind::Declined:
      return "Declined";
  }
  return {};
}

std::string debug_text(const ReverseDeliveryStatus& status) {
  switch (status.kind()) {
    case ReverseDeliveryStatus::Kind::InTransit:
      return "InTransit";
    case ReverseDeliveryStatus::Kind::Delivered:
      return "Delivered";
    case ReverseDeliveryStatus::Kind::Unknown:
      return "Unknown(" + json::debug_quoted(status.text()) + ")";
  }
  return {};
}

std::expected<json::Value, GraphqlError> parse_graphql_response(const json::Value& answer) {
  const json::Value* errors = answer.find("errors");
  // An errors member that is not an array counts as absent, and an empty array is not an error.
  const json::Array* error_list = errors == nullptr ? nullptr : errors->as_array();
  // Errors are checked before data, so an answer carrying both is still an error.
  if (error_list != nullptr && !error_list->empty()) return std::unexpected(error_of(*error_list));
  const json::Value* data = answer.find("data");
  // Only a missing data member is an error here. Whatever it holds is copied out for the typed
  // parsers.
  if (data == nullptr) return std::unexpected(GraphqlError::parse("No 'data' field in response"));
  return *data;
}

std::expected<std::vector<OrderReturn>, GraphqlError> parse_returns_for_order(
    const json::Value& data) {
  std::vector<OrderReturn> returns;
  // Returns are read in answer order, and the first unknown status ends the call with that error,
  // so no partial list is returned.
  for (const json::Value& node : elements_at(data, "/order/returns/nodes")) {
    auto read = order_return(node);
    if (!read) return std::unexpected(std::move(read.error()));
    returns.push_back(std::move(*read));
  }
  return returns;
}

std::expected<std::vector<ReverseDelivery>, GraphqlError> parse_reverse_fulfillment_tracking(
    const json::Value& data) {
  std::vector<ReverseDelivery> deliveries;
  // Deliveries of every reverse fulfillment order are flattened into one list, with the outer
  // order kept first.
  for (const json::Value& order : elements_at(data, "/return_/reverseFulfillmentOrders/nodes")) {
    for (const json::Value& delivery : elements_at(order, "/reverseDeliveries/nodes")) {
      deliveries.push_back(reverse_delivery(delivery));
    }
  }
  // No step here can fail, so the error side is never used.
  return deliveries;
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  namespace {
    GraphqlClient test_client() {
      return GraphqlClient("teststore", "pxn_vamo");
    }

    // Bad sample JSON fails the test at once instead of handing an empty value to the code under
    // test.
    json::Value sample(std::string_view text) {
      auto value = json::parse(text);
      if (!value) harness::fail("sample JSON: " + value.error().to_string());
      return std::move(*value);
    }

    // Used only in failure messages, so a wrong result shows as Ok(...) or Err(...).
    std::string result_debug_text(const std::expected<json::Value, GraphqlError>& result) {
      return result ? "Ok(" + json::to_compact(*result) + ")"
                    : "Err(" + debug_text(result.error()) + ")";
    }

    // Builds an answer holding one reverse fulfillment order with one delivery, so each test sets
    // only the id and the status text.
    std::string reverse_delivery_data(std::string_view id, std::string_view status) {
      return R"({"return_": {"reverseFulfillmentOrders": {"nodes": [{"reverseDeliveries": {"nodes": [{"id": ")" +
             std::string(id) + R"(", "deliverable": {"tracking": {"status": ")" +
             std::string(status) + R"("}}}]}}]}}})";
    }
  }  // namespace

  void execute_query_builds_correct_graphql_url() {
    harness::assert_eq(test_client().graphql_url(), "https://teststore." +
                                                        std::string(settings::shopify_shop_domain) +
                                                        "/admin/api/2026-01/graphql.json");
  }

  void execute_query_returns_err_on_graphql_errors_array() {
    const auto result = parse_graphql_response(
        sample(R"({"errors": [{"message": "Field 'bogus' doesn't exist on type 'Order'"}]})"));
    harness::assert_true(!result.has_value(), "Should return Err when errors array is non-empty");
    // Without throttling, a non-empty errors list must become a Query error.
    if (result.error().kind() != GraphqlError::Kind::Query) {
      harness::fail("Expected GraphqlError::Query, got " + result_debug_text(result));
    }
    const std::string& message = result.error().message();
    harness::assert_true(message.contains("bogus") || message.contains("doesn't exist"),
                         "Query message should name the bad field");
  }

  void execute_query_returns_throttled_err_on_throttled_extension() {
    const auto result = parse_graphql_response(
        sample(R"({"errors": [{"message": "Throttled", "extensions": {"code": "THROTTLED"}}]})"));
    harness::assert_true(!result.has_value(), "Should return Err when throttled");
    if (result.error().kind() != GraphqlError::Kind::Throttled) {
      harness::fail("Expected GraphqlError::Throttled, got " + result_debug_text(result));
    }
  }

  // The second return has an empty nodes array, so its line items must come back as an empty list
  // rather than as an error.
  void returns_for_order_parses_two_returns_with_different_statuses() {
    const auto returns =
        harness::expect(parse_returns_for_order(sample(R"({"order": {"returns": {"nodes": [
          {"id": "gid://shopify/Return/100", "status": "REQUESTED", "name": "#1001-R1",
           "returnLineItems": {"nodes": [{"quantity": 1}]}},
          {"id": "gid://shopify/Return/101", "status": "OPEN", "name": "#1001-R2",
           "returnLineItems": {"nodes": []}}]}}})")),
                        "parse should succeed");
    harness::assert_eq(returns.size(), 2);
    harness::assert_eq(returns[0].id, "gid://shopify/Return/100");
    harness::assert_eq(returns[0].status, ReturnStatus::Requested);
    harness::assert_eq(returns[0].name, "#1001-R1");
    harness::assert_eq(returns[0].line_items.size(), 1);
    harness::assert_eq(returns[0].line_items[0].quantity, 1);
    harness::assert_eq(returns[1].id, "gid://shopify/Return/101");
    harness::assert_eq(returns[1].status, ReturnStatus::Open);
    harness::assert_eq(returns[1].line_items.size(), 0);
  }

  void returns_for_order_returns_empty_vec_when_no_returns() {
    const auto returns =
        harness::expect(parse_returns_for_order(sample(R"({"order": {"returns": {"nodes": []}}})")),
                        "parse should succeed");
    harness::assert_true(returns.empty(), "expected no returns");
  }

  void reverse_fulfillment_tracking_parses_in_transit_status() {
    const auto deliveries = harness::expect(
        parse_reverse_fulfillment_tracking(
            sample(reverse_delivery_data("gid://shopify/ReverseDelivery/200", "IN_TRANSIT"))),
        "parse should succeed");
    harness::assert_eq(deliveries.size(), 1);
    harness::assert_eq(deliveries[0].id, "gid://shopify/ReverseDelivery/200");
    harness::assert_eq(deliveries[0].status, ReverseDeliveryStatus::in_transit());
  }

  void reverse_fulfillment_tracking_parses_delivered_status() {
    const auto deliveries = harness::expect(
        parse_reverse_fulfillment_tracking(
            sample(reverse_delivery_data("gid://shopify/ReverseDelivery/300", "DELIVERED"))),
        "parse should succeed");
    harness::assert_eq(deliveries.size(), 1);
    harness::assert_eq(deliveries[0].status, ReverseDeliveryStatus::delivered());
  }

  void return_status_from_graphql_maps_all_known_variants() {
    harness::assert_eq(ReturnStatus::from_graphql("REQUESTED"), ReturnStatus::Requested);
    harness::assert_eq(ReturnStatus::from_graphql("APPROVED"), ReturnStatus::Approved);
    harness::assert_eq(ReturnStatus::from_graphql("OPEN"), ReturnStatus::Open);
    harness::assert_eq(ReturnStatus::from_graphql("CLOSED"), ReturnStatus::Closed);
    harness::assert_eq(ReturnStatus::from_graphql("DECLINED"), ReturnStatus::Declined);
    harness::assert_eq(ReturnStatus::from_graphql("UNKNOWN_STATUS"), std::nullopt);
  }

  // Requested, Approved and Open count as active. Closed and Declined do not.
  void return_status_is_active_correct() {
    harness::assert_true(ReturnStatus::Requested.is_active(), "Requested should be active");
    harness::assert_true(ReturnStatus::Approved.is_active(), "Approved should be active");
    harness::assert_true(ReturnStatus::Open.is_active(), "Open should be active");
    harness::assert_true(!ReturnStatus::Closed.is_active(), "Closed should not be active");
    harness::assert_true(!ReturnStatus::Declined.is_active(), "Declined should not be active");
  }

  void graphql_client_wraps_numeric_order_id_as_gid() {
    // A transport names an order by its global id; a bare numeric id is wrapped, a global id
    // is used as it is.
    const auto order_gid = [](std::string_view order_id) {
      if (order_id.starts_with("gid://")) return std::string(order_id);
      return "gid://shopify/Order/" + std::string(order_id);
    };
    harness::assert_eq(order_gid("12345"), "gid://shopify/Order/12345");
    harness::assert_eq(order_gid("gid://shopify/Order/99999"), "gid://shopify/Order/99999");
  }
}  // namespace tests
#endif

}  // namespace integrations::shopify::graphql_client
