/*
 * Checks the readers that turn parsed JSON answers into order, tagged-order and fulfillment
 * records, the builder of the shop's base address, and the reader of the next-page address in a
 * Link header. Each test builds answer text, parses it with test_support::parsed and hands the
 * json::Value to the reader, so the readers only ever see parsed documents. Most tests loop over a
 * table of cases with EXPECT and stream the case's description, so every failing case is reported
 * by name. Order tests usually run parse_orders_response and parse_tagged_orders_response on the
 * same answer, because the two readers must agree on which ids and tags they read.
 */
#include "integrations/shopify/http_client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.hpp"
#include "settings.hpp"

namespace integrations::shopify::http_client {
namespace {

  using test_support::parsed;
  using Texts = std::vector<std::string>;

  // The ids of the records in the order the reader gave them.
  template <class Record>
  Texts ids_of(const std::vector<Record>& records) {
    Texts ids;
    // Order and duplicates are kept, so comparing against a Texts also checks the order in which
    // the reader gave its records.
    for (const Record& record : records) ids.push_back(record.id);
    return ids;
  }

  // Only concatenation happens: for example {"id":1} becomes {"orders":[{"id":1}]}, so several
  // orders joined by commas can be passed too.
  std::string orders_answer(std::string_view order) {
    return R"({"orders":[)" + std::string(order) + "]}";
  }

  TEST(BaseUrl, PutsTheShopBeforeTheShopDomainUnchanged) {
    // The domain comes from settings, so these expectations follow whatever domain is configured
    // rather than a fixed host.
    const std::string domain(settings::shopify_shop_domain);
    const struct {
      std::string_view description, shop;
      std::string expected;
    } cases[] = {
        {"plain shop", "mystore", "https://mystore." + domain + "/admin/api/2024-01"},
        {"capitals stay", "MyStore", "https://MyStore." + domain + "/admin/api/2024-01"},
        {"empty shop", "", "https://." + domain + "/admin/api/2024-01"},
        {"dots and dashes stay", "my-store.eu",
         "https://my-store.eu." + domain + "/admin/api/2024-01"},
        {"a path or query cannot end the host early", "evil.example/x?",
         "https://evil.example%2Fx%3F." + domain + "/admin/api/2024-01"},
        {"user info, port and fragment stay inside the label", "u@evil.example:1#",
         "https://u%40evil.example%3A1%23." + domain + "/admin/api/2024-01"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(HttpShopifyClient(std::string(c.shop), "pxn_secret").base_url(), c.expected)
          << c.description;
    }
  }

  // Only JSON unsigned integers become ids, written as decimal text, and any other id drops the
  // whole order. 18446744073709551615 is 2^64 - 1 and is kept, while one more is read by the JSON
  // layer as a float and dropped. "1.0" and "1e2" are dropped although their values are whole, so
  // the kind of number decides, not its value.
  TEST(OrderReaders, TakeOnlyUnsignedWholeNumbersAsIds) {
    const struct {
      std::string_view description, id_json;
      std::optional<std::string> expected;
    } cases[] = {
        {"plain number", "123456", "123456"},
        {"zero", "0", "0"},
        {"largest unsigned 64-bit", "18446744073709551615", "18446744073709551615"},
        {"beyond 64 bits reads as a float", "18446744073709551616", std::nullopt},
        {"string of digits", R"("123")", std::nullopt},
        {"negative", "-5", std::nullopt},
        {"fraction", "1.5", std::nullopt},
        {"whole float", "1.0", std::nullopt},
        {"exponent", "1e2", std::nullopt},
        {"null", "null", std::nullopt},
        {"object", R"({"id":1})", std::nullopt},
    };
    for (const auto& c : cases) {
      // A usable customer id is added so that the tagged reader, which drops orders without one,
      // keeps the order and only the order's own id decides the case.
      const json::Value answer =
          parsed(orders_answer(R"({"id":)" + std::string(c.id_json) + R"(,"customer":{"id":7}})"));
      // A rejected id drops the order entirely, so the expected list is empty rather than holding
      // an empty id.
      const Texts expected = c.expected ? Texts{*c.expected} : Texts{};
      EXPECT_EQ(ids_of(parse_orders_response(answer)), expected) << c.description;
      EXPECT_EQ(ids_of(parse_tagged_orders_response(answer)), expected) << c.description;
    }
  }

  // An answer yields records only when its top level is an object holding an "orders" array; the
  // same object wrapped in an array gives nothing. The last two answers show that an empty array
  // and an array of only non-objects also give nothing, since non-object entries are skipped.
  TEST(OrderReaders, GiveNothingWithoutAnOrdersArray) {
    const std::string_view answers[] = {
        R"({"other":[]})",
        R"({"orders":{}})",
        R"({"orders":"x"})",
        R"({"orders":null})",
        R"([{"orders":[{"id":1}]}])",
        "null",
        R"({"orders":[]})",
        R"({"orders":[1, "x", null, [], true]})",
    };
    for (const std::string_view text : answers) {
      const json::Value answer = parsed(text);
      EXPECT_TRUE(parse_orders_response(answer).empty()) << text;
      EXPECT_TRUE(parse_tagged_orders_response(answer).empty()) << text;
    }
  }

  // Unlike the tagged reader, parse_orders_response keeps an order whose own id is usable and sets
  // customer_id to empty text whenever customer is missing, null, lacks an id, or has an id that
  // is not an unsigned integer, as with the string "789".
  TEST(ParseOrdersResponse, KeepsOrdersWhoseCustomerIdIsUnusable) {
    const struct {
      std::string_view description, customer_json, expected_customer_id;
    } cases[] = {
        {"numeric id", R"(,"customer":{"id":789})", "789"},
        {"no customer", "", ""},
        {"null customer", R"(,"customer":null)", ""},
        {"customer without id", R"(,"customer":{"first_name":"A"})", ""},
        {"id as string", R"(,"customer":{"id":"789"})", ""},
        {"negative id", R"(,"customer":{"id":-789})", ""},
        {"fractional id", R"(,"customer":{"id":7.5})", ""},
    };
    for (const auto& c : cases) {
      const auto orders = parse_orders_response(
          parsed(orders_answer(R"({"id":1)" + std::string(c.customer_json) + "}")));
      ASSERT_EQ(orders.size(), 1u) << c.description;
      EXPECT_EQ(orders[0].id, "1") << c.description;
      EXPECT_EQ(orders[0].customer_id, c.expected_customer_id) << c.description;
    }
  }

  TEST(OrderReaders, SplitTagsAtCommasAndTrimUnicodeWhiteSpace) {
    const struct {
      std::string_view description, tags_json;
      Texts expected;
    } cases[] = {
        {"comma and blank", R"("vip, wholesale")", {"vip", "wholesale"}},
        {"empty text", R"("")", {}},
        {"only commas and blanks", R"(" , ,, ")", {}},
        {"empty piece and trailing comma", R"(" a ,, b ,")", {"a", "b"}},
        {"no-break spaces", R"("\u00a0vip\u00a0,\u00a0x")", {"vip", "x"}},
        {"ideographic spaces", R"("\u3000vip\u3000")", {"vip"}},
        {"line separator and medium math space", R"("\u2028vip\u205f")", {"vip"}},
        {"tabs and line feeds", R"("\tvip\n,\r\nx")", {"vip", "x"}},
        {"zero width space is kept", R"("\u200bvip")", {"\xE2\x80\x8Bvip"}},
        {"inner blank stays", R"("two  words")", {"two  words"}},
        {"case stays", R"("VIP,Quor-Vel")", {"VIP", "Quor-Vel"}},
        {"duplicates stay", R"("vip,vip")", {"vip", "vip"}},
        {"array of texts is not a tag list", R"(["vip","x"])", {}},
        {"null", "null", {}},
        {"number", "5", {}},
    };
    for (const auto& c : cases) {
      // A customer id is given so that both readers keep the order and only the tags differ.
      const json::Value answer = parsed(
          orders_answer(R"({"id":1,"customer":{"id":2},"tags":)" + std::string(c.tags_json) + "}"));
      const auto orders = parse_orders_response(answer);
      ASSERT_EQ(orders.size(), 1u) << c.description;
      EXPECT_EQ(orders[0].tags, c.expected) << c.description;
      const auto tagged = parse_tagged_orders_response(answer);
      ASSERT_EQ(tagged.size(), 1u) << c.description;
      EXPECT_EQ(tagged[0].tags, c.expected) << c.description;
    }
  }

  // The tagged reader keeps an order only when its own id is an unsigned integer and customer is
  // an object whose id is one too. Tracing the list: 1 has no customer, 2 a null one, 3 a string
  // id, 4 no id, 5 a negative id, 6 an array, 7 a string order id and 9 no order id, which leaves
  // only 8.
  TEST(ParseTaggedOrdersResponse, SkipsOrdersWithoutAUsableCustomer) {
    const json::Value answer = parsed(R"({"orders":[
    {"id":1},
    {"id":2,"customer":null},
    {"id":3,"customer":{"id":"33"}},
    {"id":4,"customer":{"first_name":"No","last_name":"Id"}},
    {"id":5,"customer":{"id":-5}},
    {"id":6,"customer":[{"id":6}]},
    {"id":"7","customer":{"id":7}},
    {"id":8,"customer":{"id":88}},
    {"customer":{"id":9}}
  ]})");
    const auto orders = parse_tagged_orders_response(answer);
    EXPECT_EQ(ids_of(orders), Texts{"8"});
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(orders[0].customer_id, "88");
  }

  // Order fields (name, fulfillment_status, tags) are read only from the order, and person fields
  // (first_name, last_name, email) only from the customer. Expected values follow TaggedOrder's
  // field order: id, name, customer_id, first_name, last_name, email, fulfillment_status, tags. A
  // string name is present even when empty, while an empty or non-string email or status is
  // absent. Names default to "" and are not trimmed, as " Jane " shows, and a one-blank email
  // counts as present.
  TEST(ParseTaggedOrdersResponse, ReadsEachFieldFromItsOwnObject) {
    const struct {
      std::string_view description, order_json;
      TaggedOrder expected;
    } cases[] = {
        {"customer with only an id",
         R"({"id":1,"customer":{"id":2}})",
         {"1", std::nullopt, "2", "", "", std::nullopt, std::nullopt, {}}},
        {"everything given",
         R"({"id":1,"name":"#1001","fulfillment_status":"fulfilled","tags":"vip",
           "customer":{"id":2,"first_name":" Jane ","last_name":"Doe","email":"j@x.io","tags":"no"}})",
         {"1", "#1001", "2", " Jane ", "Doe", "j@x.io", "fulfilled", {"vip"}}},
        {"empty name is present; empty email and status are absent",
         R"({"id":1,"name":"","fulfillment_status":"","customer":{"id":2,"email":""}})",
         {"1", "", "2", "", "", std::nullopt, std::nullopt, {}}},
        {"a single blank is an email; null status is absent",
         R"({"id":1,"fulfillment_status":null,"customer":{"id":2,"email":" "}})",
         {"1", std::nullopt, "2", "", "", " ", std::nullopt, {}}},
        {"wrong kinds give defaults",
         R"({"id":1,"name":5,"fulfillment_status":["x"],
           "customer":{"id":2,"first_name":null,"last_name":7,"email":true}})",
         {"1", std::nullopt, "2", "", "", std::nullopt, std::nullopt, {}}},
        {"customer's own tags and status are not the order's",
         R"({"id":1,"customer":{"id":2,"tags":"vip","fulfillment_status":"x","name":"n"}})",
         {"1", std::nullopt, "2", "", "", std::nullopt, std::nullopt, {}}},
        {"order's email is not the customer's",
         R"({"id":1,"email":"o@x.io","first_name":"O","customer":{"id":2}})",
         {"1", std::nullopt, "2", "", "", std::nullopt, std::nullopt, {}}},
    };
    for (const auto& c : cases) {
      const auto orders = parse_tagged_orders_response(parsed(orders_answer(c.order_json)));
      ASSERT_EQ(orders.size(), 1u) << c.description;
      const TaggedOrder& got = orders[0];
      EXPECT_EQ(got.id, c.expected.id) << c.description;
      EXPECT_EQ(got.name, c.expected.name) << c.description;
      EXPECT_EQ(got.customer_id, c.expected.customer_id) << c.description;
      EXPECT_EQ(got.first_name, c.expected.first_name) << c.description;
      EXPECT_EQ(got.last_name, c.expected.last_name) << c.description;
      EXPECT_EQ(got.email, c.expected.email) << c.description;
      EXPECT_EQ(got.fulfillment_status, c.expected.fulfillment_status) << c.description;
      EXPECT_EQ(got.tags, c.expected.tags) << c.description;
    }
  }

  // An entry is kept only when it is an object with a string status, so 3 of the 7 entries
  // survive: the first, the sixth and the last. An empty status and an empty shipment_status are
  // kept as "", whereas a null shipment_status is absent. The order id always comes from the
  // argument, never from the entry's own order_id.
  TEST(ParseFulfillmentsResponse, SkipsEntriesWithoutATextStatus) {
    const json::Value answer = parsed(R"({"fulfillments":[
    {"status":"success","shipment_status":"in_transit"},
    {},
    {"status":null},
    {"status":3},
    "fulfilled",
    {"status":"","shipment_status":""},
    {"status":"pending","shipment_status":null,"order_id":"from-answer"}
  ]})");
    const auto fulfillments = parse_fulfillments_response("o-1", answer);
    ASSERT_EQ(fulfillments.size(), 3u);
    EXPECT_EQ(fulfillments[0].status, "success");
    EXPECT_EQ(fulfillments[0].shipment_status, "in_transit");
    EXPECT_EQ(fulfillments[1].status, "");
    EXPECT_EQ(fulfillments[1].shipment_status, "");
    EXPECT_EQ(fulfillments[2].status, "pending");
    EXPECT_EQ(fulfillments[2].shipment_status, std::nullopt);
    for (const Fulfillment& fulfillment : fulfillments) EXPECT_EQ(fulfillment.order_id, "o-1");
  }

  TEST(ParseFulfillmentsResponse, RecordsTheGivenOrderIdEvenWhenEmpty) {
    const json::Value answer = parsed(R"({"fulfillments":[{"status":"a","order_id":"x"}]})");
    // An empty order id is stored as given rather than replaced by the entry's "x".
    const auto fulfillments = parse_fulfillments_response("", answer);
    ASSERT_EQ(fulfillments.size(), 1u);
    EXPECT_EQ(fulfillments[0].order_id, "");
  }

  TEST(ParseFulfillmentsResponse, GivesNothingWithoutAFulfillmentsArray) {
    for (const std::string_view text :
         {R"({"other":[]})", R"({"fulfillments":{}})", R"({"fulfillments":"x"})",
          R"({"fulfillments":null})", R"([{"fulfillments":[{"status":"a"}]}])"}) {
      EXPECT_TRUE(parse_fulfillments_response("o", parsed(text)).empty()) << text;
    }
  }

  // Numeric product ids are written the way the JSON writer writes numbers: -42 keeps its sign,
  // 2.0 keeps its ".0" and 1e20 becomes "1e+20". String ids are copied unchanged, including the
  // empty one. Any other kind, a missing id or a non-object entry adds nothing, and a non-array
  // line_items gives an empty list while the fulfillment itself is still kept.
  TEST(ParseFulfillmentsResponse, WritesProductIdsAsTheJsonWriterDoes) {
    const struct {
      std::string_view description, line_items_json;
      Texts expected;
    } cases[] = {
        {"whole numbers",
         R"([{"product_id":111222333},{"product_id":444555666}])",
         {"111222333", "444555666"}},
        {"negative number keeps its sign", R"([{"product_id":-42}])", {"-42"}},
        {"floats in the writer's form",
         R"([{"product_id":1.5},{"product_id":2.0},{"product_id":1e20}])",
         {"1.5", "2.0", "1e+20"}},
        {"texts copied unchanged, the empty one too",
         R"([{"product_id":"abc"},{"product_id":""}])",
         {"abc", ""}},
        {"other kinds and missing ids contribute nothing",
         R"([{"product_id":null},{"product_id":true},{"product_id":[1]},{"product_id":{}},{},
           7,{"product_id":9}])",
         {"9"}},
        {"no line items", "[]", {}},
        {"line items not an array", R"({"product_id":1})", {}},
    };
    for (const auto& c : cases) {
      const auto fulfillments = parse_fulfillments_response(
          "o", parsed(R"({"fulfillments":[{"status":"s","line_items":)" +
                      std::string(c.line_items_json) + "}]}"));
      ASSERT_EQ(fulfillments.size(), 1u) << c.description;
      EXPECT_EQ(fulfillments[0].line_item_product_ids, c.expected) << c.description;
    }
  }

  // The header is split at commas into parts, and a part counts only if it holds exactly
  // rel="next" in lower case with quotes and no longer word; the first such part that has both
  // brackets wins. Its address is the text between < and the next > after it, returned untrimmed
  // and possibly empty. A comma inside the address splits it, so neither half qualifies. The
  // marker may stand before the address, and a missing header gives nullopt.
  TEST(ParseLinkHeaderNext, TakesTheFirstAddressMarkedNext) {
    const struct {
      std::string_view description;
      std::optional<std::string_view> header;
      std::optional<std::string> expected;
    } cases[] = {
        {"no header", std::nullopt, std::nullopt},
        {"empty header", "", std::nullopt},
        {"one next part", R"(<https://a/next>; rel="next")", "https://a/next"},
        {"next after previous", R"(<https://a/p>; rel="previous", <https://a/n>; rel="next")",
         "https://a/n"},
        {"only previous", R"(<https://a/p>; rel="previous")", std::nullopt},
        {"blanks around parts", " \t<https://a/n>; rel=\"next\" \xC2\xA0, <x>", "https://a/n"},
        {"address is not trimmed", R"(< https://a/n >; rel="next")", " https://a/n "},
        {"capitals mark nothing", R"(<https://a/n>; REL="NEXT")", std::nullopt},
        {"without quotes marks nothing", R"(<https://a/n>; rel=next)", std::nullopt},
        {"longer word marks nothing", R"(<https://a/n>; rel="nextpage")", std::nullopt},
        {"first of two next parts", R"(<https://a/1>; rel="next", <https://a/2>; rel="next")",
         "https://a/1"},
        {"marked part without < is passed over",
         R"(https://a/1; rel="next", <https://a/2>; rel="next")", "https://a/2"},
        {"marked part without > is passed over",
         R"(<https://a/1; rel="next", <https://a/2>; rel="next")", "https://a/2"},
        {"> before < is ignored", R"(>x<https://a/n>; rel="next")", "https://a/n"},
        {"empty address is present", R"(<>; rel="next")", ""},
        {"address with a comma is cut and yields nothing", R"(<https://a/n?x=1,2>; rel="next")",
         std::nullopt},
        {"marker before the address", R"(rel="next"; <https://a/n>)", "https://a/n"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(parse_link_header_next(c.header), c.expected) << c.description;
    }
  }

  TEST(Readers, SurviveHugeAndDeeplyNestedAnswers) {
    // Junk of every kind between good entries, many times over: the readers skip it in one pass.
    std::string orders = R"({"orders":[)";
    std::string fulfillments = R"({"fulfillments":[)";
    // Each round adds four junk entries and one good record, so exactly kRounds records are
    // expected from each reader.
    constexpr int kRounds = 20000;
    for (int i = 0; i < kRounds; ++i) {
      // The first round adds no leading comma so the array stays valid JSON.
      const char* comma = i == 0 ? "" : ",";
      orders += std::string(comma) + R"(null,[],"x",1.5,{"id":)" + std::to_string(i) +
                R"(,"customer":{"id":1},"tags":"a,b"})";
      fulfillments +=
          std::string(comma) + R"(null,{"status":"s","line_items":[{},1,{"product_id":2}]})";
    }
    orders += "]}";
    fulfillments += "]}";
    const json::Value orders_document = parsed(orders);
    EXPECT_EQ(parse_orders_response(orders_document).size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(parse_tagged_orders_response(orders_document).size(),
              static_cast<std::size_t>(kRounds));
    EXPECT_EQ(parse_fulfillments_response("o", parsed(fulfillments)).size(),
              static_cast<std::size_t>(kRounds));

    // Here customer is 120 nested arrays: parse_orders_response still keeps the order, with an
    // empty customer id, while the tagged reader drops it for lack of a customer object.
    std::string deep = R"({"orders":[{"id":1,"customer":)";
    for (int i = 0; i < 120; ++i) deep += "[";
    for (int i = 0; i < 120; ++i) deep += "]";
    deep += "}]}";
    EXPECT_EQ(parse_orders_response(parsed(deep)).size(), 1u);
    EXPECT_TRUE(parse_tagged_orders_response(parsed(deep)).empty());
  }

}  // namespace
}  // namespace integrations::shopify::http_client
