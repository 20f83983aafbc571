// The Shopify GraphQL Admin API without the network: the shop's endpoint, the reading of an
// answer's envelope into data or an error, and the readers of returns and reverse deliveries.
//
// Every reader gives a result or one of the errors named below for any JSON value, whatever
// its shape, and reads its input once.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/json.hpp"

namespace integrations::shopify::graphql_client {

// One shop's GraphQL Admin client. The access token is kept for a transport and never shown: no
// accessor, debug text or error carries it.
class GraphqlClient {
 public:
  // Takes both texts over unchanged; neither is checked.
  GraphqlClient(std::string shop, std::string access_token)
      : shop_(std::move(shop)), access_token_(std::move(access_token)) {}

  // The shop's name: the first label of its admin host.
  [[nodiscard]] const std::string& shop() const noexcept { return shop_; }

  // "https://<shop>.<shop domain>/admin/api/2026-01/graphql.json"; bytes of the shop name other
  // than letters, digits and "-._~" are percent-encoded.
  [[nodiscard]] std::string graphql_url() const;

 private:
  std::string shop_;
  std::string access_token_;
};

class GraphqlError {
 public:
  enum class Kind : std::uint8_t {
    Http,       // a transport failure; nothing in this library produces it
    Parse,      // the answer has no data, or a return's status is unknown
    Query,      // the answer lists errors, none of them throttling
    Throttled,  // an error entry carries the extension code "THROTTLED"
  };

  static GraphqlError http(std::string message) { return {Kind::Http, std::move(message)}; }
  static GraphqlError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
  static GraphqlError query(std::string message) { return {Kind::Query, std::move(message)}; }
  static GraphqlError throttled(std::string message) {
    return {Kind::Throttled, std::move(message)};
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  [[nodiscard]] const std::string& message() const noexcept { return message_; }

  friend bool operator==(const GraphqlError&, const GraphqlError&) = default;

 private:
  GraphqlError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// The variant's name and the message in quotes: Parse("No 'data' field in response").
[[nodiscard]] std::string debug_text(const GraphqlError& error);

// The status of a return; the first three are active.
class ReturnStatus {
 public:
  enum class Kind : std::uint8_t { Requested, Approved, Open, Closed, Declined };

  static const ReturnStatus Requested;
  static const ReturnStatus Approved;
  static const ReturnStatus Open;
  static const ReturnStatus Closed;
  static const ReturnStatus Declined;

  // The status whose GraphQL text equals `text` byte for byte ("REQUESTED", "APPROVED", "OPEN",
  // "CLOSED", "DECLINED"); absent for any other text.
  [[nodiscard]] static std::optional<ReturnStatus> from_graphql(std::string_view text) noexcept;

  [[nodiscard]] constexpr Kind kind() const noexcept { return kind_; }
  // Requested, approved and open returns still await the goods.
  [[nodiscard]] constexpr bool is_active() const noexcept {
    return kind_ == Kind::Requested || kind_ == Kind::Approved || kind_ == Kind::Open;
  }

  friend constexpr bool operator==(ReturnStatus, ReturnStatus) = default;

 private:
  constexpr explicit ReturnStatus(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
};

inline constexpr ReturnStatus ReturnStatus::Requested{Kind::Requested};
inline constexpr ReturnStatus ReturnStatus::Approved{Kind::Approved};
inline constexpr ReturnStatus ReturnStatus::Open{Kind::Open};
inline constexpr ReturnStatus ReturnStatus::Closed{Kind::Closed};
inline constexpr ReturnStatus ReturnStatus::Declined{Kind::Declined};

// The variant's name: "Requested", "Approved", "Open", "Closed" or "Declined".
[[nodiscard]] std::string debug_text(const ReturnStatus& status);

// The tracking status of a reverse delivery; an unknown one keeps the text as received.
class ReverseDeliveryStatus {
 public:
  enum class Kind : std::uint8_t { InTransit, Delivered, Unknown };

  static ReverseDeliveryStatus in_transit() { return ReverseDeliveryStatus(Kind::InTransit); }
  static ReverseDeliveryStatus delivered() { return ReverseDeliveryStatus(Kind::Delivered); }
  static ReverseDeliveryStatus unknown(std::string text) {
    return ReverseDeliveryStatus(Kind::Unknown, std::move(text));
  }

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The text of an Unknown status; empty for the other kinds.
  [[nodiscard]] const std::string& text() const noexcept { return text_; }

  friend bool operator==(const ReverseDeliveryStatus&, const ReverseDeliveryStatus&) = default;

 private:
  explicit ReverseDeliveryStatus(Kind kind, std::string text = {})
      : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

// "InTransit", "Delivered" or Unknown("<text>").
[[nodiscard]] std::string debug_text(const ReverseDeliveryStatus& status);

// One return shipment.
struct ReverseDelivery {
  std::string id;  // GraphQL global id; empty when the answer gives none
  ReverseDeliveryStatus status;
};

// One line item of a return.
struct ReturnLineItem {
  std::int32_t quantity = 1;  // 1 when the answer gives no usable quantity
};

// One return of an order.
struct OrderReturn {
  std::string id;    // GraphQL global id; empty when the answer gives none
  std::string name;  // such as "#1001-R1"; empty when the answer gives none
  std::vector<ReturnLineItem> line_items;
  ReturnStatus status;
};

// The answer's "data" member (a copy, null included) unless the answer lists errors: the first
// throttling entry gives Throttled, other errors give Query with their messages joined by "; ".
// An answer with neither gives Parse("No 'data' field in response").
[[nodiscard]] std::expected<json::Value, GraphqlError> parse_graphql_response(
    const json::Value& answer);

// The returns under "/order/returns/nodes" of the data, in node order. The first return whose
// status is not a known GraphQL text ends the call with Parse("Unknown return status: <text>").
[[nodiscard]] std::expected<std::vector<OrderReturn>, GraphqlError> parse_returns_for_order(
    const json::Value& data);

// The reverse deliveries of every reverse fulfilment order under "/return_", in order, as one
// flat list. Never fails: missing parts give fewer entries, empty ids or Unknown("UNKNOWN").
[[nodiscard]] std::expected<std::vector<ReverseDelivery>, GraphqlError>
parse_reverse_fulfillment_tracking(const json::Value& data);

}  // namespace integrations::shopify::graphql_client
