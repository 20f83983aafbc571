// Fuzz target for the Shopify answers: the REST readers and the GraphQL envelope and readers
// take any JSON value, the Link header reader any text. REST readers keep only records with
// the parts they promise; GraphQL errors are only of the kinds an answer can cause; a next-page
// address is the text between the brackets of one header part.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "integrations/shopify/graphql_client.hpp"
#include "integrations/shopify/http_client.hpp"
#include "text.hpp"

namespace {

namespace graphql = integrations::shopify::graphql_client;
namespace http = integrations::shopify::http_client;
namespace json = integrations::json;
namespace text = integrations::text;
using integrations::fuzz::require;

bool is_decimal_id(std::string_view id) {
  return !id.empty() &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void require_tags(const std::vector<std::string>& tags) {
  for (const std::string& tag : tags) require(!tag.empty() && text::trim(tag) == tag);
}

void check_rest(std::string_view order_id, const json::Value& answer) {
  for (const auto& order : http::parse_orders_response(answer)) {
    require(is_decimal_id(order.id) &&
            (order.customer_id.empty() || is_decimal_id(order.customer_id)));
    require_tags(order.tags);
  }
  for (const auto& order : http::parse_tagged_orders_response(answer)) {
    require(is_decimal_id(order.id) && is_decimal_id(order.customer_id));
    require(!order.email || !order.email->empty());
    require(!order.fulfillment_status || !order.fulfillment_status->empty());
    require_tags(order.tags);
  }
  for (const auto& fulfillment : http::parse_fulfillments_response(order_id, answer)) {
    require(fulfillment.order_id == order_id);
  }
}

// Http is a transport's error: no answer can produce it.
template <class T>
void require_answer_error(const std::expected<T, graphql::GraphqlError>& result) {
  require(result.has_value() || result.error().kind() != graphql::GraphqlError::Kind::Http);
}

void check_graphql_data(const json::Value& data) {
  const auto returns = graphql::parse_returns_for_order(data);
  require_answer_error(returns);
  if (!returns) require(returns.error().kind() == graphql::GraphqlError::Kind::Parse);
  // Tracking never fails: missing parts only give fewer entries.
  require(graphql::parse_reverse_fulfillment_tracking(data).has_value());
}

void check_graphql(const json::Value& answer) {
  const auto data = graphql::parse_graphql_response(answer);
  require_answer_error(data);
  check_graphql_data(data ? *data : answer);
}

void check_link_header(std::string_view header) {
  const auto next = http::parse_link_header_next(header);
  if (!next) return;
  require(next->find('>') == std::string::npos);
  require(header.find("<" + *next + ">") != std::string_view::npos);
  require(header.find("rel=\"next\"") != std::string_view::npos);
}

}  // namespace

// The first line is the order id the fulfilments are recorded under; the whole input is also
// read as a Link header.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = integrations::fuzz::as_text(data, size);
  check_link_header(input);
  const auto [order_id, answer_text] = integrations::fuzz::split_first_line(input);
  const auto answer = json::parse(answer_text);
  if (!answer) return 0;
  check_rest(order_id, *answer);
  check_graphql(*answer);
  return 0;
}
