// Shopify order, fulfilment and tracking records, and the in-memory order source that answers
// lookups from them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace integrations::shopify::order_fulfillment_client {

// One order of a customer.
struct OrderSummary {
  std::string id;           // decimal text of the order's numeric id
  std::string customer_id;  // decimal text of the customer's id; empty when the order has none
  std::vector<std::string> tags;  // trimmed, none empty, in the shop's order
};

// One order with its customer's details: the unit in which orders are searched by tag.
struct TaggedOrder {
  std::string id;
  std::optional<std::string> name;  // present even when empty
  std::string customer_id;
  std::string first_name;                         // empty when the shop gives none
  std::string last_name;                          // empty when the shop gives none
  std::optional<std::string> email;               // absent when none or empty
  std::optional<std::string> fulfillment_status;  // absent when none or empty
  std::vector<std::string> tags;
};

// One fulfilment (shipment) of an order.
struct Fulfillment {
  std::string order_id;
  std::string status;
  std::optional<std::string> shipment_status;
  std::vector<std::string> line_item_product_ids;  // in line-item order
};

// One tracking state of an order.
struct TrackingPayload {
  std::string order_id;
  std::string status;
};

// Hashes texts of every string type alike, so lookups by a borrowed key copy nothing.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

// A hash map keyed by exact text: case matters and nothing is trimmed.
template <class T>
using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

// An order source holding all its data in memory. Builders set the fields directly; a
// default-built client has everything empty. Lookups only read and answer with copies.
struct InMemoryOrderFulfillmentClient {
  TextMap<std::vector<OrderSummary>> customer_orders;    // by customer id
  TextMap<std::vector<Fulfillment>> order_fulfillments;  // by order id
  TextMap<std::vector<TrackingPayload>> order_tracking;  // by order id
  std::vector<TaggedOrder> tagged_orders;                // searched by `orders_by_tag`

  // The stored tagged orders, in stored order, that carry a tag equal to `tag` after ASCII
  // lower-casing of both; each selected order appears once.
  [[nodiscard]] std::vector<TaggedOrder> orders_by_tag(std::string_view tag) const;
  // Copies of the lists stored under exactly that key; empty when the key is not stored.
  [[nodiscard]] std::vector<OrderSummary> orders_for_customer(std::string_view customer_id) const;
  [[nodiscard]] std::vector<Fulfillment> fulfillments_for_order(std::string_view order_id) const;
  [[nodiscard]] std::vector<TrackingPayload> tracking_for_order(std::string_view order_id) const;
};

}  // namespace integrations::shopify::order_fulfillment_client
