/*
 * Tests the issues client's body helpers: pulling a JSON value out of an issue body that is fenced
 * or bare, writing a value back between json fences, building card titles and note comments, and
 * reading card, product and unit records with exact error texts. Most tests are tables whose rows
 * carry a description, and that description is streamed into each assertion so a failing row names
 * itself. The three record readers are wrapped by error_of into one function-pointer type, so a
 * single table can mix them. The round-trip tests feed formatter output into the matching parser,
 * which pins the two as inverses for the values shown.
 */
#include "integrations/github/issues_client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/json.hpp"

namespace integrations::github::issues_client {
namespace {

  // The error a reader gives, or nothing when it reads.
  template <auto Read>
  std::optional<std::string> error_of(std::string_view body) {
    // Read is a non-type template parameter, so each reader gets its own instantiation with a
    // plain function signature. Its result is expected-like: it tests true on success and exposes
    // error() otherwise.
    const auto result = Read(body);
    // Success collapses to nullopt, so the error table compares only texts and never inspects a
    // record that was read.
    if (result) return std::nullopt;
    return result.error();
  }
  using ErrorReader = std::optional<std::string> (*)(std::string_view);
  // Each constant points at one instantiation. All three share ErrorReader, which lets the table
  // in ReadRecordBody hold any reader per row.
  constexpr ErrorReader kCard = error_of<parse_card_body>;
  constexpr ErrorReader kProduct = error_of<parse_product_body>;
  constexpr ErrorReader kUnit = error_of<parse_unit_body>;

  // ---- Body text ---------------------------------------------------------------------------

  enum class Outcome { Value, Error, ErrorStartingWith };

  // Each row states one of three outcomes. Exact error texts are pinned only for the EOF and fence
  // cases; other parser messages are pinned by their prefix alone.
  TEST(ParseIssueBodyJson, FencesAndBareJson) {
    const struct {
      std::string_view description;
      std::string_view body;
      Outcome outcome;
      // The meaning follows outcome. Value compares the compact serialization, Error compares the
      // whole text, and ErrorStartingWith compares only the start.
      std::string_view expected;  // compact value, whole error or error's start
    } cases[] = {
        {"tagged fence", "```json\n{\"a\": 1}\n```", Outcome::Value, R"({"a":1})"},
        {"blank lines and blanks around the block", "\n\n  ```json\n{\"a\": 1}\n```  \n\n",
         Outcome::Value, R"({"a":1})"},
        {"Unicode white space around the block", "\u00A0\u3000```json\n{}\n```\u2029\u0085",
         Outcome::Value, "{}"},
        {"plain fence", "```\n{\"a\": 1}\n```", Outcome::Value, R"({"a":1})"},
        {"one-line tagged block", "```json{\"a\": 1}```", Outcome::Value, R"({"a":1})"},
        {"tag checked before the plain fence", "```json\n[1]\n```", Outcome::Value, "[1]"},
        {"text after the closing fence is ignored", "```json\n{\"a\": 1}\n```\nSee above.",
         Outcome::Value, R"({"a":1})"},
        {"three backticks inside a JSON string", "```json\n{\"a\": \"x```y\"}\n```", Outcome::Value,
         R"({"a":"x```y"})"},
        {"bare array", " [1, \"two\", null] ", Outcome::Value, R"([1,"two",null])"},
        {"bare string", "\"text\"", Outcome::Value, R"("text")"},
        {"key named twice keeps the later value", R"({"a": 1, "a": 2})", Outcome::Value,
         R"({"a":2})"},
        {"tag in capitals stays in front of the JSON", "```JSON\n{\"a\": 1}\n```",
         Outcome::ErrorStartingWith, "JSON parse error: "},
        {"second block makes its fence the closing one",
         "```json\n{\"a\": 1}\n```\n\n```json\n{\"b\": 2}\n```", Outcome::ErrorStartingWith,
         "JSON parse error: "},
        {"prose before the fence makes the body bare JSON", "Card:\n```json\n{}\n```",
         Outcome::ErrorStartingWith, "JSON parse error: "},
        {"not JSON", "hello", Outcome::ErrorStartingWith, "JSON parse error: "},
        {"empty body", "", Outcome::Error,
         "JSON parse error: EOF while parsing a value at line 1 "
         "column 0"},
        {"empty tagged block", "```json```", Outcome::Error,
         "JSON parse error: EOF while parsing a value at line 1 column 0"},
        {"tagged fence alone", "```json", Outcome::Error, "Missing closing ``` fence"},
        {"plain fence alone", "  ```\n", Outcome::Error, "Missing closing ``` fence"},
        {"no closing fence", "```json\n{\"a\": 1}\n", Outcome::Error, "Missing closing ``` fence"},
    };
    // A row that fails an ASSERT ends the whole test, so later rows run only once earlier ones
    // pass.
    for (const auto& c : cases) {
      const auto result = parse_issue_body_json(c.body);
      switch (c.outcome) {
        case Outcome::Value:
          // The ASSERT guards the dereference on the next line. On failure it prints the parser's
          // error, which shows why a value was expected but not produced.
          ASSERT_TRUE(result.has_value()) << c.description << ": " << result.error();
          // Comparing the compact form ignores spacing in the body. For example, {"a": 1} compares
          // as {"a":1}.
          EXPECT_EQ(json::to_compact(*result), c.expected) << c.description;
          break;
        case Outcome::Error:
          ASSERT_FALSE(result.has_value()) << c.description;
          EXPECT_EQ(result.error(), c.expected) << c.description;
          break;
        // Only the prefix is fixed here because the rest of the message is the JSON parser's own
        // wording.
        case Outcome::ErrorStartingWith:
          ASSERT_FALSE(result.has_value()) << c.description;
          EXPECT_TRUE(result.error().starts_with(c.expected))
              << c.description << ": " << result.error();
          break;
      }
    }
  }

  TEST(ParseIssueBodyJson, ReportsLineAndColumnWithinTheTrimmedInnerText) {
    const auto result = parse_issue_body_json("```json\n\n  {\n  \"a\": }\n```");
    ASSERT_FALSE(result.has_value());
    // Pins the exact text, so any change to trimming or position counting shows up here.
    EXPECT_EQ(result.error(), "JSON parse error: expected value at line 2 column 8");
  }

  // These bodies stress nesting depth, fence scanning, length, surrogate escapes and byte
  // validity. The test asks only that each one fails, with a JSON parse error or the missing-fence
  // text.
  TEST(ParseIssueBodyJson, HostileBodiesGiveOneErrorText) {
    // 100000 opening brackets with no closers.
    const std::string deep_open(100'000, '[');
    // One unbroken run of 300003 backticks.
    const std::string many_fences = "```" + std::string(300'000, '`');
    // An opening json fence, a million blanks and an unclosed brace, with no closing fence.
    const std::string long_unclosed = "```json\n" + std::string(1'000'000, ' ') + "{";
    const struct {
      std::string_view description;
      std::string body;
    } cases[] = {
        {"deeply nested arrays", deep_open},
        {"deeply nested arrays inside a fence", "```json\n" + deep_open + "\n```"},
        {"a run of backticks", many_fences},
        {"a long unterminated value", long_unclosed},
        {"a lone surrogate escape", "\"\\ud800\""},
        {"invalid UTF-8", "\"\xff\xfe\""},
    };
    // No row may succeed. Each must finish with one error in one of the two families.
    for (const auto& c : cases) {
      const auto result = parse_issue_body_json(c.body);
      ASSERT_FALSE(result.has_value()) << c.description;
      EXPECT_TRUE(result.error().starts_with("JSON parse error: ") ||
                  result.error() == "Missing closing ``` fence")
          << c.description << ": " << result.error();
    }
  }

  // Expected bodies are the json fence line, the value printed with two-space indentation, and a
  // closing fence line.
  TEST(FormatIssueBodyJson, WritesPrettyValueBetweenFences) {
    json::Value product;
    // schema_version is set before product_id, yet the expected body lists product_id first.
    // Member order therefore follows the keys, not the order of insertion.
    product.set("schema_version", 1);
    product.set("product_id", "X");
    // Empty containers nested in an object print as [] and {} on the member's own line.
    json::Value nested;
    nested.set("list", json::Array());
    nested.set("object", json::Object());
    const struct {
      std::string_view description;
      json::Value value;
      std::string_view body;
    } cases[] = {
        {"empty object", json::Object(), "```json\n{}\n```"},
        {"null", json::Value(), "```json\nnull\n```"},
        {"members in byte-wise key order", product,
         "```json\n{\n  \"product_id\": \"X\",\n  \"schema_version\": 1\n}\n```"},
        {"empty containers inside", nested,
         "```json\n{\n  \"list\": [],\n  \"object\": {}\n}\n```"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(format_issue_body_json(c.value), c.body) << c.description;
    }
  }

  // The value mixes booleans, null, a negative number, the largest 64-bit unsigned value, a string
  // with a quote, a backslash and a newline, and an empty key. Reading the formatted body back
  // must give an equal Value.
  TEST(FormatIssueBodyJson, ReadsBackEqual) {
    const auto original = json::parse(
        R"({"b": [true, false, null, -7, 18446744073709551615, "t\"e\\x\nt"], "a": {"z": {}, "": []}})");
    ASSERT_TRUE(original.has_value());
    // The format output goes straight into the body parser, so the fence format and the reader
    // must agree.
    const auto read_back = parse_issue_body_json(format_issue_body_json(*original));
    ASSERT_TRUE(read_back.has_value()) << read_back.error();
    EXPECT_EQ(*read_back, *original);
  }

  // The expected titles follow the pattern recipient, " - ", first product, then " serial" when
  // serial is given, " (+n)" when there are more products, and " [order]" when order_id is given.
  // For three products, n = 3 - 1 = 2, giving "John Doe - Frying Pan FP3067 (+2) [6012345]". With
  // no products the product text becomes "(no products)".
  TEST(FormatCardTitle, JoinsRecipientProductSerialCountAndOrder) {
    const struct {
      std::string_view description;
      std::string_view recipient;
      std::vector<std::string> products;
      // Whether these optionals are present decides the output, not whether they are empty. An
      // empty serial still adds its blank, and an empty order id still adds "[]".
      std::optional<std::string_view> serial, order_id;
      std::string_view title;
    } cases[] = {
        {"no products", "Bob", {}, std::nullopt, "9999", "Bob - (no products) [9999]"},
        {"no products but a serial", "Bob", {}, "X", std::nullopt, "Bob - (no products) X"},
        {"one product only",
         "Jane Smith",
         {"Headset"},
         std::nullopt,
         std::nullopt,
         "Jane Smith - Headset"},
        {"two products count one more", "A", {"P", "Q"}, std::nullopt, std::nullopt, "A - P (+1)"},
        {"everything given",
         "John Doe",
         {"Frying Pan", "Pot", "Lid"},
         "FP3067",
         "6012345",
         "John Doe - Frying Pan FP3067 (+2) [6012345]"},
        {"empty serial gives a lone blank", "A", {"P"}, "", std::nullopt, "A - P "},
        {"empty order id gives empty brackets", "A", {"P"}, std::nullopt, "", "A - P []"},
        {"empty recipient", "", {"P"}, std::nullopt, std::nullopt, " - P"},
        {"nothing trimmed or escaped",
         " [x] ",
         {" a\"b "},
         " s ",
         " o ",
         " [x]  -  a\"b   s  [ o ]"},
    };
    // The arguments go in as recipient, products, serial, order_id.
    for (const auto& c : cases) {
      EXPECT_EQ(format_card_title(c.recipient, c.products, c.serial, c.order_id), c.title)
          << c.description;
    }
  }

  // The expected comment is a fixed header, a blank line, and each note line wrapped as ">
  // _line_", with lines joined by LF. Splitting happens at LF, and just one CR right before an LF
  // is dropped. For example, "a\r\r\nb" gives the lines "a\r" and "b". A final LF opens no new
  // line, and an empty note leaves only the header and the blank line.
  TEST(FormatNoteComment, QuotesEachLine) {
    const struct {
      std::string_view description, note, comment;
    } cases[] = {
        {"single line", "Great progress.", "`qv-note`\n\n> _Great progress._"},
        {"two lines", "Line 1\nLine 2", "`qv-note`\n\n> _Line 1_\n> _Line 2_"},
        {"CR LF line ends", "a\r\nb", "`qv-note`\n\n> _a_\n> _b_"},
        {"empty line in the middle", "a\n\nb", "`qv-note`\n\n> _a_\n> __\n> _b_"},
        {"trailing line feed opens no line", "a\n", "`qv-note`\n\n> _a_"},
        {"trailing CR LF opens no line", "a\r\n", "`qv-note`\n\n> _a_"},
        {"a final carriage return stays", "a\r", "`qv-note`\n\n> _a\r_"},
        {"only one carriage return is dropped", "a\r\r\nb", "`qv-note`\n\n> _a\r_\n> _b_"},
        {"empty note", "", "`qv-note`\n\n"},
        {"a single line feed is one empty line", "\n", "`qv-note`\n\n> __"},
        {"nothing trimmed or escaped", "  _*x*_  ", "`qv-note`\n\n> _  _*x*_  _"},
    };
    // Note text is neither trimmed nor escaped, so markdown characters in it pass through as they
    // are.
    for (const auto& c : cases) {
      EXPECT_EQ(format_note_comment(c.note), c.comment) << c.description;
    }
  }

  // ---- Records -----------------------------------------------------------------------------

  TEST(ReadRecordBody, FirstFaultGivesOneExactErrorText) {
    // Each row pins the whole error text. Card faults carry a "CardIssueBody parse error: "
    // prefix, while product and unit faults carry "... deserialize error: ". Fence and JSON errors
    // pass through unchanged. The rows fix which fault wins: key-case matters, a type fault in a
    // present member beats a missing key, a missing key is reported in declared order, and in
    // array form a bad element is reported before a wrong length.
    const struct {
      std::string_view description;
      // Any one of kCard, kProduct or kUnit, chosen per row.
      ErrorReader read;
      std::string_view body;
      std::string_view error;
    } cases[] = {
        {"card without card_id", kCard,
         R"({"schema_version": 1, "recipient_key": "r", "product_refs": []})",
         "CardIssueBody parse error: missing field `card_id`"},
        {"card without product_refs", kCard,
         R"({"schema_version": 1, "card_id": "c", "recipient_key": "r"})",
         "CardIssueBody parse error: missing field `product_refs`"},
        {"card without schema_version and card_id reports the first declared", kCard,
         R"({"recipient_key": "r", "product_refs": []})",
         "CardIssueBody parse error: missing field `schema_version`"},
        {"key in other letter case names no field", kCard,
         R"({"schema_version": 1, "Card_Id": "c", "recipient_key": "r", "product_refs": []})",
         "CardIssueBody parse error: missing field `card_id`"},
        {"card_id null", kCard,
         R"({"schema_version": 1, "card_id": null, "recipient_key": "r", "product_refs": []})",
         "CardIssueBody parse error: invalid type: null, expected a string"},
        {"product_refs null", kCard,
         R"({"schema_version": 1, "card_id": "c", "recipient_key": "r", "product_refs": null})",
         "CardIssueBody parse error: invalid type: null, expected a sequence"},
        {"product reference is a string", kCard,
         R"({"schema_version": 1, "card_id": "c", "recipient_key": "r", "product_refs": ["x"]})",
         "CardIssueBody parse error: invalid type: string \"x\", expected struct CardProductRef"},
        {"product reference without product_id", kCard,
         R"({"schema_version": 1, "card_id": "c", "recipient_key": "r", "shopify_order_id": null,
             "product_refs": [{"serial_id": "S"}], "shipment_status": null,
             "shipment_status_date": null})",
         "CardIssueBody parse error: missing field `product_id`"},
        {"fault in the second reference reads like one in the first", kCard,
         R"({"schema_version": 1, "card_id": "c", "recipient_key": "r",
             "product_refs": [{"product_id": "p"}, {"product_id": 3}]})",
         "CardIssueBody parse error: invalid type: integer `3`, expected a string"},
        {"member faults in key order: card_id before schema_version", kCard,
         R"({"schema_version": "1", "card_id": 5, "recipient_key": "r", "product_refs": []})",
         "CardIssueBody parse error: invalid type: integer `5`, expected a string"},
        {"member fault before a missing key", kCard, R"({"card_id": 5})",
         "CardIssueBody parse error: invalid type: integer `5`, expected a string"},
        {"bare number", kCard, "42",
         "CardIssueBody parse error: invalid type: integer `42`, expected struct CardIssueBody"},
        {"bare null", kCard, "null",
         "CardIssueBody parse error: invalid type: null, expected struct CardIssueBody"},
        {"bare false", kCard, "false",
         "CardIssueBody parse error: invalid type: boolean `false`, expected struct "
         "CardIssueBody"},
        {"reference array of one element", kCard,
         R"({"schema_version": 1, "card_id": "c", "recipient_key": "r",
             "product_refs": [["prod_1"]]})",
         "CardIssueBody parse error: invalid length 1, expected struct CardProductRef with 3 "
         "elements"},
        {"reference array of four elements", kCard,
         R"({"schema_version": 1, "card_id": "c", "recipient_key": "r",
             "product_refs": [["p", null, null, null]]})",
         "CardIssueBody parse error: invalid length 4, expected fewer elements in array"},
        {"card array of six elements", kCard, R"([1, "c", "r", null, [], null])",
         "CardIssueBody parse error: invalid length 6, expected struct CardIssueBody with 7 "
         "elements"},
        {"schema_version one above u32", kProduct,
         R"({"schema_version": 4294967296, "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid value: integer `4294967296`, expected u32"},
        {"schema_version -1", kProduct, R"({"schema_version": -1, "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid value: integer `-1`, expected u32"},
        {"schema_version 1.5", kProduct, R"({"schema_version": 1.5, "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid type: floating point `1.5`, expected u32"},
        {"schema_version 1.0", kProduct, R"({"schema_version": 1.0, "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid type: floating point `1.0`, expected u32"},
        {"schema_version -0", kProduct, R"({"schema_version": -0, "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid type: floating point `-0.0`, expected u32"},
        {"schema_version beyond 64 bits is a float", kProduct,
         R"({"schema_version": 18446744073709551616, "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid type: floating point "
         "`1.8446744073709552e+19`, expected u32"},
        {"schema_version as the string 1", kProduct,
         R"({"schema_version": "1", "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid type: string \"1\", expected u32"},
        {"found string quoted with escapes", kProduct,
         "{\"schema_version\": \"q\\\"b\\\\s\\n\\r\\t\", \"product_id\": \"P\"}",
         R"(ProductIssueBody deserialize error: invalid type: string "q\"b\\s\n\r\t", expected u32)"},
        {"schema_version true", kProduct, R"({"schema_version": true, "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid type: boolean `true`, expected u32"},
        {"schema_version an array", kProduct, R"({"schema_version": [1], "product_id": "P"})",
         "ProductIssueBody deserialize error: invalid type: sequence, expected u32"},
        {"product array of three", kProduct, R"([1, "P", null])",
         "ProductIssueBody deserialize error: invalid length 3, expected struct ProductIssueBody "
         "with 4 elements"},
        {"product array of five", kProduct, R"([1, "P", null, null, null])",
         "ProductIssueBody deserialize error: invalid length 5, expected fewer elements in array"},
        {"empty product array", kProduct, "[]",
         "ProductIssueBody deserialize error: invalid length 0, expected struct ProductIssueBody "
         "with 4 elements"},
        {"element fault before a short array", kProduct, R"([1, 2])",
         "ProductIssueBody deserialize error: invalid type: integer `2`, expected a string"},
        {"element fault before a long array", kProduct, R"([1, "P", 3, null, null])",
         "ProductIssueBody deserialize error: invalid type: integer `3`, expected a string"},
        {"unit state a number", kUnit,
         R"({"schema_version": 1, "serial_id": "S", "product_id": "P", "state": 5})",
         "ProductUnitIssueBody deserialize error: invalid type: integer `5`, expected a string"},
        {"unit assigned_card_id an object", kUnit,
         R"({"schema_version": 1, "serial_id": "S", "product_id": "P", "state": "s",
             "assigned_card_id": {}})",
         "ProductUnitIssueBody deserialize error: invalid type: map, expected a string"},
        {"fence error passes through without prefix", kCard, "```json\n{}",
         "Missing closing ``` fence"},
        {"JSON error passes through without prefix", kUnit, "```json```",
         "JSON parse error: EOF while parsing a value at line 1 column 0"},
    };
    // Comparing optional strings also catches a row that reads as a record, since that gives
    // nullopt against an expected text.
    for (const auto& c : cases) {
      EXPECT_EQ(c.read(c.body), std::optional<std::string>(c.error)) << c.description;
    }
  }

  // The object form skips unknown keys, even ones with nested values. Where card_id appears twice,
  // the later value "second" wins. schema_version accepts 4294967295, the u32 maximum, and empty
  // strings are kept as values rather than read as absent.
  TEST(ReadRecordBody, ObjectFormSkipsUnknownKeysAndKeepsLaterDuplicates) {
    const auto card = parse_card_body(R"({
      "extra": {"deep": [1, 2, {"x": null}]}, "card_id": "first", "schema_version": 4294967295,
      "recipient_key": "", "product_refs": [{"product_id": "", "other": 1}], "card_id": "second",
      "shipment_status": ""})");
    ASSERT_TRUE(card.has_value()) << card.error();
    // Positional order is schema_version, card_id, recipient_key, order id, product_refs,
    // shipment_status, shipment_status_date. A reference lists product_id, serial_id,
    // product_name.
    const CardIssueBody expected{
        4294967295u, "second",    "", std::nullopt, {{"", std::nullopt, std::nullopt}},
        "",          std::nullopt};
    EXPECT_EQ(*card, expected);
  }

  // The array forms read members by position in the same order as the aggregates. A product takes
  // exactly 4 elements, a unit 5 and a card 7, as the error table shows for other lengths.
  TEST(ReadRecordBody, ArrayForms) {
    // Trailing nulls fill the two optional product members.
    const auto product = parse_product_body(R"([1, "P", null, null])");
    ASSERT_TRUE(product.has_value()) << product.error();
    EXPECT_EQ(*product, (ProductIssueBody{1, "P", std::nullopt, std::nullopt}));

    // A schema_version of 0 is accepted.
    const auto unit = parse_unit_body(R"([0, "S", "P", "In Stock", "C"])");
    ASSERT_TRUE(unit.has_value()) << unit.error();
    EXPECT_EQ(*unit, (ProductUnitIssueBody{0, "S", "P", "In Stock", "C"}));

    // Within one reference list, arrays of two or three elements and the object form can be mixed.
    // A two-element array leaves product_name absent.
    const auto card = parse_card_body(
        R"([1, "c", "r", null, [["prod_1", "HMD-001"], ["p2", null, "Name"], {"product_id": "p3"}],
            "InTransit", null])");
    ASSERT_TRUE(card.has_value()) << card.error();
    const CardIssueBody expected{1,
                                 "c",
                                 "r",
                                 std::nullopt,
                                 {{"prod_1", "HMD-001", std::nullopt},
                                  {"p2", std::nullopt, "Name"},
                                  {"p3", std::nullopt, std::nullopt}},
                                 "InTransit",
                                 std::nullopt};
    EXPECT_EQ(*card, expected);
  }

  // Omitted optional keys, both on the card and inside a reference, read as nullopt. Only the keys
  // named by the error table's missing-field rows are required.
  TEST(ReadRecordBody, MissingOptionalKeysReadAsAbsent) {
    const auto card = parse_card_body(R"({"schema_version": 1, "card_id": "c", "recipient_key": "r",
                            "product_refs": [{"product_id": "p"}]})");
    ASSERT_TRUE(card.has_value()) << card.error();
    EXPECT_EQ(*card, (CardIssueBody{1,
                                    "c",
                                    "r",
                                    std::nullopt,
                                    {{"p", std::nullopt, std::nullopt}},
                                    std::nullopt,
                                    std::nullopt}));
  }

  // Every truncation of a valid body must still give exactly one record or one error text.
  TEST(ReadRecordBody, TruncatedBodiesNeverCrash) {
    // This card has empty-string optionals and two references, so truncation cuts through every
    // kind of member and through escapes in the fenced body.
    CardIssueBody card{7, "c", "r", "o", {{"p", "s", "n"}, {"q", std::nullopt, ""}}, "x", ""};
    const std::string body = format_card_body(card);
    // The length runs from 0, an empty body, up to and including the full size.
    for (std::size_t length = 0; length <= body.size(); ++length) {
      const auto result = parse_card_body(std::string_view(body).substr(0, length));
      // Only the full body must read back equal. A shorter prefix that fails must give non-empty
      // text, and a prefix that still reads is not compared.
      if (length == body.size()) {
        EXPECT_EQ(result, card);
      } else if (!result) {
        EXPECT_FALSE(result.error().empty()) << length;
      }
    }
  }

  // A 100000-element reference list must read completely, with each element the two-element array
  // form.
  TEST(ReadRecordBody, LargeListsMapInOnePass) {
    std::string refs;
    // A comma goes before every element except the first, giving ["p", null] repeated: product_id
    // "p" with serial_id absent.
    for (int i = 0; i < 100'000; ++i) refs += std::string(i ? "," : "") + R"(["p", null])";
    const auto card = parse_card_body(R"({"schema_version": 1, "card_id": "c",
        "recipient_key": "r", "product_refs": [)" +
                                      refs + "]}");
    ASSERT_TRUE(card.has_value()) << card.error();
    EXPECT_EQ(card->product_refs.size(), 100'000u);
  }

  // Every member is written in byte-wise key order, absent optionals appear as null rather than
  // being left out, and references are written as objects.
  TEST(FormatCardBody, WritesEveryMemberInKeyOrder) {
    const CardIssueBody card{
        1,           "pkg_abc123", "john-doe", "6012345", {{"prod_1", "HMD-001", std::nullopt}},
        "InTransit", "2026-03-15"};
    EXPECT_EQ(format_card_body(card),
              "```json\n"
              "{\n"
              "  \"card_id\": \"pkg_abc123\",\n"
              "  \"product_refs\": [\n"
              "    {\n"
              "      \"product_id\": \"prod_1\",\n"
              "      \"product_name\": null,\n"
              "      \"serial_id\": \"HMD-001\"\n"
              "    }\n"
              "  ],\n"
              "  \"recipient_key\": \"john-doe\",\n"
              "  \"schema_version\": 1,\n"
              "  \"shipment_status\": \"InTransit\",\n"
              "  \"shipment_status_date\": \"2026-03-15\",\n"
              "  \"shopify_order_id\": \"6012345\"\n"
              "}\n"
              "```");

    // An empty reference list prints as [] on one line, and schema_version 0 prints as 0.
    const CardIssueBody bare{0, "", "r", std::nullopt, {}, std::nullopt, std::nullopt};
    EXPECT_EQ(format_card_body(bare),
              "```json\n{\n  \"card_id\": \"\",\n  \"product_refs\": [],\n  \"recipient_key\": "
              "\"r\",\n  \"schema_version\": 0,\n  \"shipment_status\": null,\n  "
              "\"shipment_status_date\": null,\n  \"shopify_order_id\": null\n}\n```");
  }

  // Each card goes through format_card_body and then parse_card_body and must come back equal. The
  // rows cover absent versus empty texts, the u32 maximum, quotes, newlines and backslashes in
  // names, and texts containing backticks that must not end the fence early.
  TEST(FormatCardBody, ReadsBackEqual) {
    const struct {
      std::string_view description;
      CardIssueBody card;
    } cases[] = {
        {"optional texts absent, no references",
         {1, "c", "r", std::nullopt, {}, std::nullopt, std::nullopt}},
        {"optional texts empty, empty ids", {0, "", "", "", {{"", "", ""}}, "", ""}},
        {"all present, several references",
         {4294967295u,
          "pkg_abc123",
          "john-doe",
          "6012345",
          {{"prod_1", "HMD-001", std::nullopt}, {"prod_2", std::nullopt, "Pan \"Pro\"\n\\"}},
          "InTransit",
          "2026-03-15"}},
        {"texts that look like fences and JSON",
         {1, "```", "```json", "{}", {{"]", "null", "``` ```"}}, "\u00A0", "\t"}},
    };
    // ASSERT stops at the first card that fails to read, and the error is printed with the row's
    // description.
    for (const auto& c : cases) {
      const auto read_back = parse_card_body(format_card_body(c.card));
      ASSERT_TRUE(read_back.has_value()) << c.description << ": " << read_back.error();
      EXPECT_EQ(*read_back, c.card) << c.description;
    }
  }

}  // namespace
}  // namespace integrations::github::issues_client
