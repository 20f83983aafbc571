// The Shopify REST Admin API without the network: the shop's base address and the readers that
// turn REST answers into order and fulfilment records.
//
// The readers are lenient and never fail: a member that is missing or of the wrong kind gives a
// default, an absent value, a skipped entry or an empty list. Each reads its answer once, so
// its cost is linear in the answer's size.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/json.hpp"
#include "integrations/shopify/order_fulfillment_client.hpp"

namespace integrations::shopify::http_client {

using order_fulfillment_client::Fulfillment;
using order_fulfillment_client::OrderSummary;
using order_fulfillment_client::TaggedOrder;

// "https://<shop>.<shop domain>/admin/api/", the root of a shop's admin interfaces. The shop
// name is the first label of the host that receives the access token, so its bytes other than
// letters, digits and "-._~" are percent-encoded: a name holding "/", "?", "#", "@" or ":"
// cannot end the host early and send the token elsewhere.
[[nodiscard]] std::string admin_api_root(std::string_view shop);

// One shop's REST Admin client. The access token is kept for a transport and never shown: no
// accessor, debug text or error carries it.
class HttpShopifyClient {
 public:
  // Takes both texts over unchanged; neither is checked.
  HttpShopifyClient(std::string shop, std::string access_token)
      : shop_(std::move(shop)), access_token_(std::move(access_token)) {}

  // The shop's name: the first label of its admin host.
  [[nodiscard]] const std::string& shop() const noexcept { return shop_; }

  // "https://<shop>.<shop domain>/admin/api/2024-01", with no slash at the end; bytes of the
  // shop name other than letters, digits and "-._~" are percent-encoded.
  [[nodiscard]] std::string base_url() const;

 private:
  std::string shop_;
  std::string access_token_;
};

// The orders of an answer's "orders" array; entries without an unsigned numeric id are skipped.
[[nodiscard]] std::vector<OrderSummary> parse_orders_response(const json::Value& answer);

// The orders of an answer's "orders" array with their customers' details; entries without an
// unsigned numeric id, or without a customer carrying one, are skipped.
[[nodiscard]] std::vector<TaggedOrder> parse_tagged_orders_response(const json::Value& answer);

// The fulfilments of an answer's "fulfillments" array, each recorded under `order_id`; entries
// without a text status are skipped.
[[nodiscard]] std::vector<Fulfillment> parse_fulfillments_response(std::string_view order_id,
                                                                   const json::Value& answer);

// The address of the first Link header part marked rel="next"; absent when there is none.
[[nodiscard]] std::optional<std::string> parse_link_header_next(
    std::optional<std::string_view> header);

}  // namespace integrations::shopify::http_client
