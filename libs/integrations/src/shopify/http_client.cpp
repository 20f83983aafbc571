/*
 * Reads answers from the Shopify Admin REST API into orders and fulfillments, and finds the
 * next-page address in a Link header. Each public parse function goes through read_entries, which
 * walks one array of the answer and keeps only the entries its per-entry reader accepts, so a
 * malformed entry is dropped instead of failing the whole answer. Ids must be unsigned JSON
 * numbers and are turned into decimal texts. Tags arrive as one comma-separated text and are split
 * and trimmed. admin_api_root builds the shop's admin address and is shared with the GraphQL
 * client, which adds its own version.
 */
#include "integrations/shopify/http_client.hpp"

#include <cstddef>
#include <type_traits>

#include "settings.hpp"
#include "support/json_views.hpp"
#include "text.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#endif

namespace integrations::shopify::http_client {
namespace {

  using support::json_views::elements_at;
  using support::json_views::text_member;

  // The REST version appended by base_url. It is kept apart from the GraphQL version.
  constexpr std::string_view kApiVersion = "2024-01";
  // Matched as a plain substring anywhere inside one part of a Link header.
  constexpr std::string_view kNextRelation = "rel=\"next\"";

  // The pieces of `text` between commas, empty pieces included; no comma gives one piece.
  std::vector<std::string_view> split_at_commas(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
      const std::size_t comma = text.find(',', start);
      // A count of npos makes substr take the rest of the text. Example: "a,,b" gives "a", "",
      // "b", and an empty text gives one empty piece.
      pieces.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
      if (comma == std::string_view::npos) return pieces;
      start = comma + 1;
    }
  }

  std::optional<std::string> optional_text_member(const json::Value& value, std::string_view key) {
    const auto text = text_member(value, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  // The shop's empty texts mean "not given" for these members.
  std::optional<std::string> non_empty_text_member(const json::Value& value, std::string_view key) {
    const auto text = text_member(value, key);
    // Both a missing member and an empty text give nullopt.
    return text && !text->empty() ? std::optional<std::string>(*text) : std::nullopt;
  }

  // Ids are unsigned numbers; a string of digits, a negative or a fractional number is no id.
  std::optional<std::string> id_text(const json::Value* id) {
    const auto number = id == nullptr ? std::nullopt : id->as_u64();
    // Example: the number 123456 gives "123456".
    return number ? std::optional<std::string>(std::to_string(*number)) : std::nullopt;
  }

  std::vector<std::string> tag_list(const json::Value& order) {
    std::vector<std::string> tags;
    // Example: "vip, wholesale" gives {"vip", "wholesale"}. An empty or missing tags member gives
    // no tags, because its single empty piece is skipped.
    for (const std::string_view piece : split_at_commas(text_member(order, "tags").value_or(""))) {
      const std::string_view tag = text::trim(piece);
      if (!tag.empty()) tags.emplace_back(tag);
    }
    return tags;
  }

  std::optional<OrderSummary> order_summary(const json::Value& order) {
    auto id = id_text(order.find("id"));
    // An order without a valid id is dropped. A missing customer only leaves customer_id empty.
    if (!id) return std::nullopt;
    return OrderSummary{.id = std::move(*id),
                        .customer_id = id_text(order.pointer("/customer/id")).value_or(""),
                        .tags = tag_list(order)};
  }

  std::optional<TaggedOrder> tagged_order(const json::Value& order) {
    auto id = id_text(order.find("id"));
    if (!id) return std::nullopt;
    const json::Value* customer = order.find("customer");
    // Unlike order_summary, a tagged order needs a customer with a valid id, or the whole order is
    // dropped.
    if (customer == nullptr) return std::nullopt;
    auto customer_id = id_text(customer->find("id"));
    if (!customer_id) return std::nullopt;
    return TaggedOrder{
        .id = std::move(*id),
        .name = optional_text_member(order, "name"),
        .customer_id = std::move(*customer_id),
        .first_name = std::string(text_member(*customer, "first_name").value_or("")),
        .last_name = std::string(text_member(*customer, "last_name").value_or("")),
        .email = non_empty_text_member(*customer, "email"),
        .fulfillment_status = non_empty_text_member(order, "fulfillment_status"),
        .tags = tag_list(order),
    };
  }

  // Numbers are written as the JSON writer writes them, so an id keeps the digits the shop
  // sent; texts are taken as they are.
  std::optional<std::string> product_id_text(const json::Value& line_item) {
    const json::Value* id = line_item.find("product_id");
    if (id == nullptr) return std::nullopt;
    // Example: the number 111222333 gives "111222333".
    if (id->is_number()) return json::to_compact(*id);
    const auto text = id->as_string();
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

  std::vector<std::string> line_item_product_ids(const json::Value& fulfillment) {
    std::vector<std::string> ids;
    for (const json::Value& line_item : elements_at(fulfillment, "/line_items")) {
      // Line items without a usable product id are skipped, so the list can be shorter than the
      // line items.
      if (auto id = product_id_text(line_item)) ids.push_back(std::move(*id));
    }
    return ids;
  }

  std::optional<Fulfillment> fulfillment(std::string_view order_id, const json::Value& entry) {
    const auto status = text_member(entry, "status");
    // A fulfillment without a text status is dropped.
    if (!status) return std::nullopt;
    // The order id comes from the caller, not from the answer, so every fulfillment of one call
    // carries the same id.
    return Fulfillment{.order_id = std::string(order_id),
                       .status = std::string(*status),
                       .shipment_status = optional_text_member(entry, "shipment_status"),
                       .line_item_product_ids = line_item_product_ids(entry)};
  }

  // Reads every entry of the answer's array at `pointer` with `read`, keeping the records it
  // gives.
  template <class Read>
  auto read_entries(const json::Value& answer, std::string_view pointer, Read read) {
    using Record = typename std::invoke_result_t<Read, const json::Value&>::value_type;
    std::vector<Record> records;
    const auto entries = elements_at(answer, pointer);
    // The entry count is an upper bound on the records, so pushing never reallocates.
    records.reserve(entries.size());
    for (const json::Value& entry : entries) {
      if (auto record = read(entry)) records.push_back(std::move(*record));
    }
    return records;
  }

  // The address between the first "<" and the next ">" of a part marked as the next page.
  std::optional<std::string> next_page_address(std::string_view part) {
    // A part without the next marker is ignored even when it holds an address.
    if (part.find(kNextRelation) == std::string_view::npos) return std::nullopt;
    const std::size_t open = part.find('<');
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = part.find('>', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return std::string(part.substr(open + 1, close - open - 1));
  }

}  // namespace

std::string admin_api_root(std::string_view shop) {
  std::string url = "https://";
  url.append(text::percent_encode_segment(shop)).append(".").append(settings::shopify_shop_domain);
  return url.append("/admin/api/");
}

std::string HttpShopifyClient::base_url() const {
  // Adds only the REST version. Callers append their own resource paths after it.
  return admin_api_root(shop_).append(kApiVersion);
}

std::vector<OrderSummary> parse_orders_response(const json::Value& answer) {
  return read_entries(answer, "/orders", order_summary);
}

std::vector<TaggedOrder> parse_tagged_orders_response(const json::Value& answer) {
  return read_entries(answer, "/orders", tagged_order);
}

std::vector<Fulfillment> parse_fulfillments_response(std::string_view order_id,
                                                     const json::Value& answer) {
  return read_entries(answer, "/fulfillments",
                      [&](const json::Value& entry) { return fulfillment(order_id, entry); });
}

std::optional<std::string> parse_link_header_next(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  // Each comma-separated part is trimmed and checked in header order, and the first part marked
  // next wins.
  for (const std::string_view part : split_at_commas(*header)) {
    if (auto address = next_page_address(text::trim(part))) return address;
  }
  return std::nullopt;
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  namespace {
    using Vec = std::vector<std::string>;

    // Starts from a default value and sets each member in turn.
    json::Value object(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
      json::Value value;
      for (const auto& [key, member] : members) value.set(key, member);
      return value;
    }

    json::Value array(std::initializer_list<json::Value> elements) {
      json::Array items;
      for (const json::Value& element : elements) items.push_back(element);
      return json::Value(std::move(items));
    }

    std::string shop_address(std::string_view shop, std::string_view rest) {
      return "https://" + std::string(shop) + "." + std::string(settings::shopify_shop_domain) +
             std::string(rest);
    }
  }  // namespace

  void http_shopify_client_constructs_correct_urls() {
    const HttpShopifyClient client("mystore", "pxn_rud");
    harness::assert_eq(client.base_url(), shop_address("mystore", "/admin/api/2024-01"));
  }

  // The numeric ids must come back as decimal texts, and the tags split and trimmed.
  void parse_orders_response_parses_sample_json() {
    const json::Value answer =
        object({{"orders", array({object({{"id", 123456},
                                          {"customer", object({{"id", 789}})},
                                          {"tags", "vip, wholesale"}})})}});
    const auto orders = parse_orders_response(answer);
    harness::assert_eq(orders.size(), 1);
    harness::assert_eq(orders[0].id, "123456");
    harness::assert_eq(orders[0].customer_id, "789");
    harness::assert_eq(orders[0].tags, Vec{"vip", "wholesale"});
  }

  void parse_orders_response_handles_empty_tags() {
    const json::Value answer = object(
        {{"orders",
          array({object({{"id", 999}, {"customer", object({{"id", 111}})}, {"tags", ""}})})}});
    const auto orders = parse_orders_response(answer);
    harness::assert_eq(orders.size(), 1);
    harness::assert_eq(orders[0].tags, Vec{});
  }

  void parse_fulfillments_response_parses_sample_json() {
    const json::Value answer =
        object({{"fulfillments",
                 array({object({{"status", "success"}}), object({{"status", "pending"}})})}});
    const auto fulfillments = parse_fulfillments_response("order-42", answer);
    harness::assert_eq(fulfillments.size(), 2);
    harness::assert_eq(fulfillments[0].order_id, "order-42");
    harness::assert_eq(fulfillments[0].status, "success");
    harness::assert_eq(fulfillments[1].status, "pending");
  }

  void parse_fulfillments_response_returns_empty_for_missing_key() {
    const json::Value answer = object({{"other", array({})}});
    harness::assert_true(parse_fulfillments_response("order-1", answer).empty(),
                         "expected no fulfillments");
  }

  // Numeric product ids must keep all their digits when written back as text.
  void parse_fulfillments_response_extracts_line_item_product_ids() {
    const json::Value answer =
        object({{"fulfillments",
                 array({object({{"status", "success"},
                                {"line_items", array({object({{"product_id", 111222333}}),
                                                      object({{"product_id", 444555666}})})}})})}});
    const auto fulfillments = parse_fulfillments_response("order-99", answer);
    harness::assert_eq(fulfillments.size(), 1);
    harness::assert_eq(fulfillments[0].line_item_product_ids, Vec{"111222333", "444555666"});
  }

  void parse_fulfillments_response_empty_line_items_when_missing() {
    const json::Value answer = object({{"fulfillments", array({object({{"status", "pending"}})})}});
    const auto fulfillments = parse_fulfillments_response("order-7", answer);
    harness::assert_eq(fulfillments.size(), 1);
    harness::assert_true(fulfillments[0].line_item_product_ids.empty(), "expected no product ids");
  }

  void parse_link_header_next_extracts_next_url_from_combined_header() {
    const std::string next =
        shop_address("store", "/admin/api/2024-01/orders.json?page_info=abc&limit=250");
    const std::string previous =
        shop_address("store", "/admin/api/2024-01/orders.json?page_info=def&limit=250");
    // The next link comes first and a previous link follows, so splitting must keep the two parts
    // apart.
    const std::string header = "<" + next + ">; rel=\"next\", <" + previous + ">; rel=\"previous\"";
    const auto address = parse_link_header_next(header);
    harness::assert_true(address.has_value(), "expected a next link");
    harness::assert_eq(*address, next);
  }

  void parse_link_header_next_returns_none_when_only_previous_present() {
    const std::string previous =
        shop_address("store", "/admin/api/2024-01/orders.json?page_info=def&limit=250");
    const std::string header = "<" + previous + ">; rel=\"previous\"";
    harness::assert_eq(parse_link_header_next(header), std::nullopt);
  }

  void parse_link_header_next_returns_none_for_none_input() {
    harness::assert_eq(parse_link_header_next(std::nullopt), std::nullopt);
  }

  void parse_tagged_orders_response_parses_customer_names() {
    const json::Value answer = object(
        {{"orders",
          array({object(
              {{"id", 111},
               {"customer", object({{"id", 222}, {"first_name", "Jane"}, {"last_name", "Doe"}})},
               {"tags", "quor-vel, vip"}})})}});
    const auto orders = parse_tagged_orders_response(answer);
    harness::assert_eq(orders.size(), 1);
    harness::assert_eq(orders[0].id, "111");
    harness::assert_eq(orders[0].customer_id, "222");
    harness::assert_eq(orders[0].first_name, "Jane");
    harness::assert_eq(orders[0].last_name, "Doe");
    harness::assert_eq(orders[0].tags, Vec{"quor-vel", "vip"});
  }

  void parse_tagged_orders_response_returns_empty_for_missing_orders_key() {
    const json::Value answer = object({{"other", array({})}});
    harness::assert_true(parse_tagged_orders_response(answer).empty(), "expected no orders");
  }

  // The first order has no customer and must be dropped, while the second must be kept.
  void parse_tagged_orders_response_skips_orders_without_customer() {
    const json::Value answer = object(
        {{"orders",
          array({object({{"id", 333}, {"tags", "quor-vel"}}),
                 object({{"id", 444},
                         {"customer",
                          object({{"id", 555}, {"first_name", "Bob"}, {"last_name", "Builder"}})},
                         {"tags", "quor-vel"}})})}});
    const auto orders = parse_tagged_orders_response(answer);
    harness::assert_eq(orders.size(), 1);
    harness::assert_eq(orders[0].id, "444");
  }
}  // namespace tests
#endif

}  // namespace integrations::shopify::http_client
