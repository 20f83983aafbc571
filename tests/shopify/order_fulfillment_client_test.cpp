/*
 * Checks an in-memory client that answers order, fulfillment and tracking queries from collections
 * a test fills in directly through its public fields. orders_by_tag filters tagged_orders, while
 * orders_for_customer, fulfillments_for_order and tracking_for_order look up the lists stored
 * under a key in customer_orders, order_fulfillments and order_tracking. The tests pin down
 * whole-tag matching with ASCII-only case folding, byte-exact keys, results in stored order, and
 * answers that are copies the caller can change without touching the client.
 */
#include "integrations/shopify/order_fulfillment_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace integrations::shopify::order_fulfillment_client {
namespace {

  using Ids = std::vector<std::string>;

  // Every other field is fixed, so cases differ only in id and tags and a match can only come from
  // the tags.
  TaggedOrder order_with_tags(std::string id, std::vector<std::string> tags) {
    return TaggedOrder{.id = std::move(id),
                       .name = std::nullopt,
                       .customer_id = "c1",
                       .first_name = "First",
                       .last_name = "Last",
                       .email = std::nullopt,
                       .fulfillment_status = std::nullopt,
                       .tags = std::move(tags)};
  }

  Ids ids_of(const std::vector<TaggedOrder>& orders) {
    Ids ids;
    for (const TaggedOrder& order : orders) ids.push_back(order.id);
    return ids;
  }

  // An order is selected when any of its tags equals the query after lowering ASCII capitals only.
  // Blanks are not trimmed on either side, prefixes and substrings never match, and an order with
  // several matching tags appears once. Results keep stored order. Non-ASCII bytes must match
  // exactly while the ASCII letters around them may differ in case, and an empty query matches
  // only an empty tag.
  TEST(OrdersByTag, MatchesWholeTagsIgnoringOnlyAsciiCase) {
    const struct {
      std::string_view description;
      std::vector<TaggedOrder> stored;
      std::string_view query;
      Ids expected;
    } cases[] = {
        {"mixed-case query finds lower-case tag",
         {order_with_tags("o1", {"quor-vel"})},
         "QuOr-VeL",
         {"o1"}},
        {"upper-case stored tag found by lower-case query",
         {order_with_tags("o1", {"VIP"})},
         "vip",
         {"o1"}},
        {"non-ASCII letters compare exactly: Ä is not ä",
         {order_with_tags("o1", {"\xC3\x84rger"})},
         "\xC3\xA4rger",
         {}},
        {"non-ASCII letter as stored, ASCII letters in any case",
         {order_with_tags("o1", {"\xC3\x84rger"})},
         "\xC3\x84RGER",
         {"o1"}},
        {"query with a leading blank", {order_with_tags("o1", {"quor-vel"})}, " quor-vel", {}},
        {"query with a trailing blank", {order_with_tags("o1", {"quor-vel"})}, "quor-vel ", {}},
        {"stored tag with a blank is not trimmed",
         {order_with_tags("o1", {" quor-vel"})},
         "quor-vel",
         {}},
        {"prefix of a tag", {order_with_tags("o1", {"quor-vel"})}, "quor", {}},
        {"part of a tag", {order_with_tags("o1", {"quor-vel"})}, "or-v", {}},
        {"two matching tags give the order once",
         {order_with_tags("o1", {"vip", "VIP", "other"})},
         "vip",
         {"o1"}},
        {"first and third of three, in stored order",
         {order_with_tags("o1", {"a", "vip"}), order_with_tags("o2", {"b"}),
          order_with_tags("o3", {"Vip"})},
         "VIP",
         {"o1", "o3"}},
        {"empty query finds only an empty tag",
         {order_with_tags("o1", {"vip"}), order_with_tags("o2", {"", "x"})},
         "",
         {"o2"}},
        {"order without tags", {order_with_tags("o1", {})}, "vip", {}},
        {"no stored orders", {}, "vip", {}},
    };
    for (const auto& c : cases) {
      // A fresh client per case keeps one case's stored orders out of the next.
      InMemoryOrderFulfillmentClient client;
      client.tagged_orders = c.stored;
      EXPECT_EQ(ids_of(client.orders_by_tag(c.query)), c.expected) << c.description;
    }
  }

  // The selected order comes back whole: every field, including the tags that did not match,
  // equals the stored one.
  TEST(OrdersByTag, CopiesEveryFieldOfTheSelectedOrder) {
    InMemoryOrderFulfillmentClient client;
    client.tagged_orders = {TaggedOrder{.id = "o1",
                                        .name = "#1001",
                                        .customer_id = "c1",
                                        .first_name = "Alice",
                                        .last_name = "Smith",
                                        .email = "alice@example.com",
                                        .fulfillment_status = "fulfilled",
                                        .tags = {"vip", "quor-vel"}}};
    const auto found = client.orders_by_tag("QUOR-VEL");
    ASSERT_EQ(found.size(), 1u);
    const TaggedOrder& order = found[0];
    EXPECT_EQ(order.name, "#1001");
    EXPECT_EQ(order.customer_id, "c1");
    EXPECT_EQ(order.first_name, "Alice");
    EXPECT_EQ(order.last_name, "Smith");
    EXPECT_EQ(order.email, "alice@example.com");
    EXPECT_EQ(order.fulfillment_status, "fulfilled");
    EXPECT_EQ(order.tags, (Ids{"vip", "quor-vel"}));
  }

  // Keys are given with filled and with empty lists, so the tests can show that an empty stored
  // list answers the same as a missing key.
  InMemoryOrderFulfillmentClient client_with_keyed_lists() {
    InMemoryOrderFulfillmentClient client;
    client.customer_orders = {
        {"c1", {OrderSummary{"o1", "c1", {"vip"}}, OrderSummary{"o2", "c1", {}}}}, {"c-empty", {}}};
    client.order_fulfillments = {{"o1", {Fulfillment{"o1", "fulfilled", "in_transit", {"p1"}}}},
                                 // Stored lists are not checked against their key.
                                 {"o2", {Fulfillment{"other-order", "pending", std::nullopt, {}}}},
                                 {"o-empty", {}}};
    client.order_tracking = {
        {"o1", {TrackingPayload{"o1", "in_transit"}, TrackingPayload{"o1", "delivered"}}},
        {"o-empty", {}}};
    return client;
  }

  // Keys must match byte for byte, so "C1" and " o1" find nothing. Each key is looked up in all
  // three collections, so "c1" finds only orders and "o1" only fulfillments and tracking.
  TEST(KeyedLookups, AnswerTheListStoredUnderExactlyThatKey) {
    const InMemoryOrderFulfillmentClient client = client_with_keyed_lists();
    const struct {
      std::string_view description;
      std::string_view key;
      std::size_t orders, fulfillments, tracking;
    } cases[] = {
        {"stored key", "c1", 2, 0, 0},
        {"stored order key", "o1", 0, 1, 2},
        {"key differing in case", "C1", 0, 0, 0},
        {"key with a surrounding blank", " o1", 0, 0, 0},
        {"key stored with an empty list", "o-empty", 0, 0, 0},
        {"customer stored with an empty list", "c-empty", 0, 0, 0},
        {"empty key", "", 0, 0, 0},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(client.orders_for_customer(c.key).size(), c.orders) << c.description;
      EXPECT_EQ(client.fulfillments_for_order(c.key).size(), c.fulfillments) << c.description;
      EXPECT_EQ(client.tracking_for_order(c.key).size(), c.tracking) << c.description;
    }
  }

  // Lists come back in stored order with their records unchanged, including a fulfillment whose
  // order_id differs from the key it was stored under.
  TEST(KeyedLookups, KeepStoredOrderAndRecordsAsStored) {
    const InMemoryOrderFulfillmentClient client = client_with_keyed_lists();
    const auto orders = client.orders_for_customer("c1");
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0].id, "o1");
    EXPECT_EQ(orders[1].id, "o2");
    const auto tracking = client.tracking_for_order("o1");
    ASSERT_EQ(tracking.size(), 2u);
    EXPECT_EQ(tracking[0].status, "in_transit");
    EXPECT_EQ(tracking[1].status, "delivered");
    const auto foreign = client.fulfillments_for_order("o2");
    ASSERT_EQ(foreign.size(), 1u);
    EXPECT_EQ(foreign[0].order_id, "other-order");
  }

  // Each lookup is changed after it returns; the client's later answers are unaffected, so every
  // lookup hands out its own copy.
  TEST(Lookups, ReturnCopiesThatLeaveTheClientUnchanged) {
    InMemoryOrderFulfillmentClient client = client_with_keyed_lists();
    client.tagged_orders = {order_with_tags("o1", {"vip"})};

    auto orders = client.orders_for_customer("c1");
    orders[0].id = "changed";
    auto fulfillments = client.fulfillments_for_order("o1");
    fulfillments[0].line_item_product_ids.push_back("p2");
    auto tagged = client.orders_by_tag("vip");
    tagged[0].tags.clear();

    EXPECT_EQ(client.orders_for_customer("c1")[0].id, "o1");
    EXPECT_EQ(client.fulfillments_for_order("o1")[0].line_item_product_ids, Ids{"p1"});
    EXPECT_EQ(ids_of(client.orders_by_tag("vip")), Ids{"o1"});
  }

  // A default-constructed client answers every query with an empty list, even the empty tag query
  // that would match an empty stored tag.
  TEST(DefaultClient, HoldsNothing) {
    const InMemoryOrderFulfillmentClient client;
    EXPECT_TRUE(client.orders_by_tag("").empty());
    EXPECT_TRUE(client.orders_for_customer("c1").empty());
    EXPECT_TRUE(client.fulfillments_for_order("o1").empty());
    EXPECT_TRUE(client.tracking_for_order("o1").empty());
  }

}  // namespace
}  // namespace integrations::shopify::order_fulfillment_client
