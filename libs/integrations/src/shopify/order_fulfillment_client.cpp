/*
 * Serves order, fulfilment and tracking lookups from data held in memory: three maps keyed by
 * customer or order id give back their stored lists, and a flat list of tagged orders is filtered
 * by a tag compared without regard to ASCII case. Every lookup is const and keeps no state between
 * calls, so the fields may be filled in any order before the first query. When
 * INTEGRATIONS_SELF_TESTS is defined, self-test cases fill a client and check the size and content
 * of what each lookup returns.
 */
#include "integrations/shopify/order_fulfillment_client.hpp"

#include <algorithm>

#include "text.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#endif

namespace integrations::shopify::order_fulfillment_client {
namespace {

  // Returns the list stored under `key` by value, so a caller may change the result without
  // touching the client; an absent key gives an empty list rather than an error, which makes an
  // unknown id and an id with no entries look alike to the caller.
  template <class T>
  std::vector<T> stored_list(const TextMap<std::vector<T>>& map, std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? std::vector<T>{} : found->second;
  }

  // Tags match without regard to ASCII case only; letters outside ASCII must match exactly.
  bool carries_tag(const TaggedOrder& order, std::string_view lowered_query) {
    // True when any tag, once lowered, equals the query; an order with no tags never matches. The
    // query must already be lowered, since only the stored tag is lowered here.
    return std::ranges::any_of(order.tags, [&](const std::string& tag) {
      return text::lower_ascii(tag) == lowered_query;
    });
  }

}  // namespace

std::vector<TaggedOrder> InMemoryOrderFulfillmentClient::orders_by_tag(std::string_view tag) const {
  // Lowered once here rather than in every comparison: "QUOR-VEL" becomes "quor-vel" and then
  // matches a stored "Quor-Vel" or "quor-vel".
  const std::string lowered_query = text::lower_ascii(tag);
  std::vector<TaggedOrder> selected;
  for (const TaggedOrder& order : tagged_orders) {
    // Selected orders keep their stored order, and each appears at most once even when several of
    // its tags match.
    if (carries_tag(order, lowered_query)) selected.push_back(order);
  }
  return selected;
}

std::vector<OrderSummary> InMemoryOrderFulfillmentClient::orders_for_customer(
    std::string_view customer_id) const {
  return stored_list(customer_orders, customer_id);
}

std::vector<Fulfillment> InMemoryOrderFulfillmentClient::fulfillments_for_order(
    std::string_view order_id) const {
  return stored_list(order_fulfillments, order_id);
}

std::vector<TrackingPayload> InMemoryOrderFulfillmentClient::tracking_for_order(
    std::string_view order_id) const {
  return stored_list(order_tracking, order_id);
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  namespace {
    // Builds an order carrying exactly one tag, with name, email and fulfilment status left unset.
    TaggedOrder tagged_order(std::string id, std::string customer_id, std::string first_name,
                             std::string last_name, std::string tag) {
      return TaggedOrder{.id = std::move(id),
                         .name = std::nullopt,
                         .customer_id = std::move(customer_id),
                         .first_name = std::move(first_name),
                         .last_name = std::move(last_name),
                         .email = std::nullopt,
                         .fulfillment_status = std::nullopt,
                         .tags = {std::move(tag)}};
    }
  }  // namespace

  void shopify_order_fulfillment_client_returns_orders_and_tracking_payloads() {
    // Each map holds one entry under the key queried below, so each lookup must return exactly one
    // element; tagged_orders stays empty because this case never queries by tag.
    const InMemoryOrderFulfillmentClient client{
        .customer_orders = {{"c1",
                             {OrderSummary{.id = "o1", .customer_id = "c1", .tags = {"vip"}}}}},
        .order_fulfillments = {{"o1",
                                {Fulfillment{.order_id = "o1",
                                             .status = "fulfilled",
                                             .shipment_status = "in_transit",
                                             .line_item_product_ids = {}}}}},
        .order_tracking = {{"o1", {TrackingPayload{.order_id = "o1", .status = "in_transit"}}}},
        .tagged_orders = {},
    };
    harness::assert_eq(client.orders_for_customer("c1").size(), 1);
    harness::assert_eq(client.fulfillments_for_order("o1").size(), 1);
    harness::assert_eq(client.tracking_for_order("o1").size(), 1);
  }

  void in_memory_orders_by_tag_filters_by_tag_case_insensitive() {
    InMemoryOrderFulfillmentClient client;
    client.tagged_orders = {tagged_order("o1", "c1", "Alice", "Smith", "quor-vel"),
                            tagged_order("o2", "c2", "Bob", "Jones", "other")};
    // The upper-case query must still find o1, whose stored tag is lower case, and leave o2 out.
    const auto orders = client.orders_by_tag("QUOR-VEL");
    harness::assert_eq(orders.size(), 1);
    harness::assert_eq(orders[0].id, "o1");
  }

  void in_memory_orders_by_tag_returns_empty_when_no_match() {
    InMemoryOrderFulfillmentClient client;
    client.tagged_orders = {tagged_order("o1", "c1", "Alice", "Smith", "other")};
    // A query that matches no tag yields an empty list, not an error.
    harness::assert_true(client.orders_by_tag("quor-vel").empty(), "expected no orders");
  }
}  // namespace tests
#endif

}  // namespace integrations::shopify::order_fulfillment_client
