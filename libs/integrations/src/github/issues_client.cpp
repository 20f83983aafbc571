/*
 * Reads and writes the JSON records kept in issue bodies, and builds issue titles and note
 * comments. A body is trimmed, stripped of an optional ``` or ```json fence, trimmed again and
 * parsed. parse_card_body, parse_product_body and parse_unit_body then map the parsed value onto a
 * record through a constant field schema. format_card_body writes a card back through the same
 * schema inside a ```json fence, so its output parses again. Titles and note comments are plain
 * text assembled from their inputs, with nothing escaped.
 */
#include "integrations/github/issues_client.hpp"

#include <array>

#include "support/json_views.hpp"
#include "text.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#endif

namespace integrations::github::issues_client {
namespace {

  constexpr std::string_view kFence = "```";
  constexpr std::string_view kJsonFence = "```json";

  // The text between the opening fence and the last "```" of the body. The last one, not the
  // next one, closes the block, so a JSON string holding three backticks cannot end it early;
  // searching from the end also keeps the search linear in the body's size.
  std::expected<std::string_view, std::string> unfence(std::string_view trimmed) {
    std::string_view rest;
    // The json fence is tested before the bare one because the bare fence is also its prefix.
    // Matching the bare fence first would leave "json" at the start of the text handed to the
    // parser.
    if (trimmed.starts_with(kJsonFence)) {
      rest = trimmed.substr(kJsonFence.size());
    } else if (trimmed.starts_with(kFence)) {
      rest = trimmed.substr(kFence.size());
    } else {
      // Text that does not open with a fence is taken as bare JSON and is not searched for a fence
      // anywhere else.
      return trimmed;
    }
    // Anything after the last fence is dropped, which is normally nothing because the body was
    // trimmed. Example: "```json\n{}\n```" leaves "\n{}\n", which the caller trims again.
    const std::size_t closing = rest.rfind(kFence);
    if (closing == std::string_view::npos) {
      // An opening fence with no later fence fails here. So does a body of just "```", whose rest
      // is empty.
      return std::unexpected(std::string("Missing closing ``` fence"));
    }
    return rest.substr(0, closing);
  }

  // Each array's declared size must change with its initialisers. More initialisers than the size
  // will not compile, and fewer leave default-built fields at the end.
  constexpr std::array<json::Field<CardProductRef>, 3> kProductRefFields{{
      {.key = "product_id", .slot = &CardProductRef::product_id},
      {.key = "serial_id", .slot = &CardProductRef::serial_id},
      // References written before product names existed end after the serial.
      {.key = "product_name",
       .slot = &CardProductRef::product_name,
       .absent_when_array_ends = true},
  }};
  // kProductRefSchema must be declared before kCardFields, because kCardFields names it inside
  // list_of in a constant expression.
  constexpr json::Schema<CardProductRef> kProductRefSchema{"CardProductRef", kProductRefFields};

  // Each element of product_refs is read and written with kProductRefSchema. The other six keys
  // map straight onto card members.
  constexpr std::array<json::Field<CardIssueBody>, 7> kCardFields{{
      {.key = "schema_version", .slot = &CardIssueBody::schema_version},
      {.key = "card_id", .slot = &CardIssueBody::card_id},
      {.key = "recipient_key", .slot = &CardIssueBody::recipient_key},
      {.key = "shopify_order_id", .slot = &CardIssueBody::shopify_order_id},
      {.key = "product_refs",
       .slot = json::list_of<&CardIssueBody::product_refs, kProductRefSchema>()},
      {.key = "shipment_status", .slot = &CardIssueBody::shipment_status},
      {.key = "shipment_status_date", .slot = &CardIssueBody::shipment_status_date},
  }};
  constexpr json::Schema<CardIssueBody> kCardSchema{"CardIssueBody", kCardFields};

  constexpr std::array<json::Field<ProductIssueBody>, 4> kProductFields{{
      {.key = "schema_version", .slot = &ProductIssueBody::schema_version},
      {.key = "product_id", .slot = &ProductIssueBody::product_id},
      {.key = "image_url", .slot = &ProductIssueBody::image_url},
      {.key = "shopify_product_url", .slot = &ProductIssueBody::shopify_product_url},
  }};
  constexpr json::Schema<ProductIssueBody> kProductSchema{"ProductIssueBody", kProductFields};

  constexpr std::array<json::Field<ProductUnitIssueBody>, 5> kUnitFields{{
      {.key = "schema_version", .slot = &ProductUnitIssueBody::schema_version},
      {.key = "serial_id", .slot = &ProductUnitIssueBody::serial_id},
      {.key = "product_id", .slot = &ProductUnitIssueBody::product_id},
      {.key = "state", .slot = &ProductUnitIssueBody::state},
      {.key = "assigned_card_id", .slot = &ProductUnitIssueBody::assigned_card_id},
  }};
  constexpr json::Schema<ProductUnitIssueBody> kUnitSchema{"ProductUnitIssueBody", kUnitFields};

  // Body-text errors pass through bare; only mapping faults get the record's prefix.
  template <class Record>
  std::expected<Record, std::string> parse_record_body(std::string_view body,
                                                       const json::Schema<Record>& schema,
                                                       std::string_view prefix) {
    const auto value = parse_issue_body_json(body);
    if (!value) return std::unexpected(value.error());
    // Example: a body that parses but does not fit the card schema yields "CardIssueBody parse
    // error: " followed by the reader's own message. A missing closing fence yields only "Missing
    // closing ``` fence".
    auto record = json::read_record(*value, schema);
    if (!record) return std::unexpected(std::string(prefix) + record.error());
    return record;
  }

  // Lines end at line feeds, each dropping one carriage return right before it; a final line
  // feed closes the last line instead of opening an empty one.
  std::vector<std::string_view> split_note_lines(std::string_view note) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // An empty note gives no lines at all, so format_note_comment then returns only its header.
    while (start < note.size()) {
      const std::size_t feed = note.find('\n', start);
      if (feed == std::string_view::npos) {
        // The last line has no feed after it, so a carriage return at its end is kept. Example:
        // "a\r\nb\r" gives "a" and "b\r".
        lines.push_back(note.substr(start));
        break;
      }
      std::string_view line = note.substr(start, feed - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      lines.push_back(line);
      // Blank lines survive as empty views. Example: "a\n\nb" gives "a", "" and "b".
      start = feed + 1;
    }
    return lines;
  }

}  // namespace

// Accepts both a fenced body and bare JSON. The inner text is trimmed a second time because a
// fence is normally followed and preceded by line feeds.
std::expected<json::Value, std::string> parse_issue_body_json(std::string_view body) {
  const auto inner = unfence(text::trim(body));
  if (!inner) return std::unexpected(inner.error());
  return support::json_views::parse_text(text::trim(*inner));
}

// The fence and line feeds written here are exactly what unfence strips, so parse_issue_body_json
// reads this output back.
std::string format_issue_body_json(const json::Value& value) {
  // Pretty writing cannot fail, so the compact form is never needed as a fallback.
  return std::string(kJsonFence) + "\n" + json::to_pretty(value) + "\n" + std::string(kFence);
}

std::string format_card_title(std::string_view recipient,
                              std::span<const std::string> product_names,
                              std::optional<std::string_view> serial,
                              std::optional<std::string_view> order_id) {
  // Only the first product name is shown; the rest are counted. Example: recipient "Ann", names
  // {"Mug", "Cup"}, no serial and order "42" give "Ann - Mug (+1) [42]".
  std::string title(recipient);
  title.append(" - ").append(product_names.empty() ? "(no products)" : product_names.front());
  // The serial follows the first name, or "(no products)" when the list is empty, and comes before
  // the count of further names.
  if (serial) title.append(" ").append(*serial);
  if (product_names.size() > 1) {
    title.append(" (+").append(std::to_string(product_names.size() - 1)).append(")");
  }
  if (order_id) title.append(" [").append(*order_id).append("]");
  return title;
}

std::string format_note_comment(std::string_view note) {
  // Each line becomes "> _line_", and lines are joined by one line feed with none at the end. Line
  // text goes in as is, so markdown in the note reaches the output unchanged. Example:
  // "x\r\n\r\ny" gives the header and then "> _x_\n> __\n> _y_".
  std::string comment = "`qv-note`\n\n";
  // The separator starts empty so the first line gets no line feed before it.
  const char* separator = "";
  for (const std::string_view line : split_note_lines(note)) {
    comment += separator;
    comment += "> _";
    comment += line;
    comment += "_";
    separator = "\n";
  }
  return comment;
}

std::expected<CardIssueBody, std::string> parse_card_body(std::string_view body) {
  // All three readers share parse_record_body. Only the card prefix says "parse error"; the
  // product and unit prefixes say "deserialize error", so message wording differs by record kind.
  return parse_record_body(body, kCardSchema, "CardIssueBody parse error: ");
}

std::expected<ProductIssueBody, std::string> parse_product_body(std::string_view body) {
  return parse_record_body(body, kProductSchema, "ProductIssueBody deserialize error: ");
}

std::expected<ProductUnitIssueBody, std::string> parse_unit_body(std::string_view body) {
  return parse_record_body(body, kUnitSchema, "ProductUnitIssueBody deserialize error: ");
}

std::string format_card_body(const CardIssueBody& card) {
  // The result is the fenced form that parse_card_body accepts, as the round-trip test below
  // checks.
  return format_issue_body_json(json::write_record(card, kCardSchema));
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  namespace {
    // A fenced sample body with one member per line, indented by four blanks.
    std::string sample_body(std::initializer_list<std::string_view> members) {
      // Members are joined by ",\n", so no comma follows the last one and the sample stays valid
      // JSON.
      std::string body = "```json\n{\n";
      const char* separator = "";
      for (const std::string_view member : members) {
        body += separator;
        body += "    ";
        body += member;
        separator = ",\n";
      }
      return body + "\n}\n```";
    }
  }  // namespace

  // An empty product list still gets the placeholder, and the order id is still appended.
  void format_card_title_no_products() {
    const std::vector<std::string> products;
    harness::assert_eq(format_card_title("Bob", products, std::nullopt, "9999"),
                       "Bob - (no products) [9999]");
  }

  void format_card_title_single_product_no_serial_no_order() {
    const std::vector<std::string> products{"Headset"};
    harness::assert_eq(format_card_title("Jane Smith", products, std::nullopt, std::nullopt),
                       "Jane Smith - Headset");
  }

  void format_card_title_with_all_fields() {
    const std::vector<std::string> products{"Frying Pan", "Pot", "Lid"};
    harness::assert_eq(format_card_title("John Doe", products, "FP3067", "6012345"),
                       "John Doe - Frying Pan FP3067 (+2) [6012345]");
  }

  void format_note_comment_single_line() {
    harness::assert_eq(format_note_comment("Great progress on the prototype."),
                       "`qv-note`\n\n> _Great progress on the prototype._");
  }

  void format_note_comment_multiline() {
    harness::assert_eq(format_note_comment("Line 1\nLine 2"),
                       "`qv-note`\n\n> _Line 1_\n> _Line 2_");
  }

  void parse_issue_body_json_handles_bare_json() {
    const auto value =
        harness::expect(parse_issue_body_json(R"({ "schema_version": 1, "product_id": "X" })"),
                        "should parse bare JSON");
    harness::assert_eq(value["product_id"].as_string(), "X");
  }

  // Writes a value, fences it and parses it back, checking that format_issue_body_json and
  // parse_issue_body_json agree on the fence layout.
  void parse_issue_body_json_roundtrips_with_format() {
    const std::string image_url = "https://example.com/img.png";
    json::Value written;
    written.set("schema_version", 1);
    written.set("product_id", "PROD-001");
    written.set("image_url", image_url);
    const auto value = harness::expect(parse_issue_body_json(format_issue_body_json(written)),
                                       "should parse formatted body");
    harness::assert_eq(value["schema_version"].as_i64(), std::int64_t{1});
    harness::assert_eq(value["product_id"].as_string(), "PROD-001");
    harness::assert_eq(value["image_url"].as_string(), image_url);
  }

  void parse_product_body_parses_all_fields() {
    const std::string image_url = "https://example.com/hmd.png";
    const std::string shop_url = "https://shop.example.com/products/hmd";
    const auto product = harness::expect(
        parse_product_body(sample_body({R"("schema_version": 1)", R"("product_id": "PROD-HMD-01")",
                                        R"("image_url": ")" + image_url + "\"",
                                        R"("shopify_product_url": ")" + shop_url + "\""})),
        "should parse product body");
    harness::assert_eq(product.schema_version, 1);
    harness::assert_eq(product.product_id, "PROD-HMD-01");
    harness::assert_eq(product.image_url, std::optional(image_url));
    harness::assert_eq(product.shopify_product_url, std::optional(shop_url));
  }

  // Explicit nulls in optional members read back as nullopt rather than failing the mapping.
  void parse_product_body_handles_missing_optional_fields() {
    const auto product = harness::expect(
        parse_product_body(sample_body({R"("schema_version": 1)", R"("product_id": "PROD-BARE")",
                                        R"("image_url": null)", R"("shopify_product_url": null)"})),
        "should parse product body with nulls");
    harness::assert_eq(product.product_id, "PROD-BARE");
    harness::assert_eq(product.image_url, std::nullopt);
    harness::assert_eq(product.shopify_product_url, std::nullopt);
  }

  void parse_unit_body_parses_all_fields() {
    const auto unit = harness::expect(
        parse_unit_body(sample_body({R"("schema_version": 1)", R"("serial_id": "HMD-001")",
                                     R"("product_id": "PROD-HMD-01")", R"("state": "Created")",
                                     R"("assigned_card_id": "CARD-ABC")"})),
        "should parse unit body");
    harness::assert_eq(unit.schema_version, 1);
    harness::assert_eq(unit.serial_id, "HMD-001");
    harness::assert_eq(unit.product_id, "PROD-HMD-01");
    harness::assert_eq(unit.state, "Created");
    harness::assert_eq(unit.assigned_card_id, std::optional<std::string>("CARD-ABC"));
  }

  void parse_unit_body_handles_null_assigned_card_id() {
    const auto unit = harness::expect(
        parse_unit_body(sample_body({R"("schema_version": 1)", R"("serial_id": "HMD-002")",
                                     R"("product_id": "PROD-HMD-01")", R"("state": "In Stock")",
                                     R"("assigned_card_id": null)"})),
        "should parse unit body with null card_id");
    harness::assert_eq(unit.serial_id, "HMD-002");
    harness::assert_eq(unit.assigned_card_id, std::nullopt);
  }

  // Fills the card's members, writes them with format_card_body and reads them back through
  // parse_card_body. product_name on the reference stays nullopt.
  void parse_card_body_roundtrips_with_format_card_body() {
    CardIssueBody card;
    card.schema_version = 1;
    card.card_id = "pkg_abc123";
    card.recipient_key = "john-doe";
    card.shopify_order_id = "6012345";
    card.product_refs.push_back({"prod_1", "HMD-001", std::nullopt});
    card.shipment_status = "InTransit";
    card.shipment_status_date = "2026-03-15";
    const auto read_back = harness::expect(parse_card_body(format_card_body(card)),
                                           "should parse formatted card body");
    harness::assert_eq(read_back.schema_version, 1);
    harness::assert_eq(read_back.card_id, "pkg_abc123");
    harness::assert_eq(read_back.recipient_key, "john-doe");
    harness::assert_eq(read_back.shopify_order_id, std::optional<std::string>("6012345"));
    harness::assert_eq(read_back.product_refs.size(), 1);
    harness::assert_eq(read_back.product_refs[0].product_id, "prod_1");
    harness::assert_eq(read_back.product_refs[0].serial_id, std::optional<std::string>("HMD-001"));
    harness::assert_eq(read_back.shipment_status, std::optional<std::string>("InTransit"));
  }

  // Every optional member is null and the reference list is empty, yet the body must still map
  // onto a card.
  void parse_card_body_handles_minimal_body() {
    const auto card = harness::expect(
        parse_card_body(
            sample_body({R"("schema_version": 1)", R"("card_id": "card-bare")",
                         R"("recipient_key": "bare-user")", R"("shopify_order_id": null)",
                         R"("product_refs": [])", R"("shipment_status": null)",
                         R"("shipment_status_date": null)"})),
        "should parse minimal card body");
    harness::assert_eq(card.card_id, "card-bare");
    harness::assert_eq(card.shopify_order_id, std::nullopt);
    harness::assert_eq(card.product_refs.size(), 0);
  }
}  // namespace tests
#endif

}  // namespace integrations::github::issues_client
