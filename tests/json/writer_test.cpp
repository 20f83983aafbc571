#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "integrations/json.hpp"

namespace integrations::json {
namespace {

  TEST(Writer, FloatTextByExponentRange) {
    const struct {
      double number;
      const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {100.0, "100.0"},
        {-2.5, "-2.5"},
        {0.1, "0.1"},
        {0.001234, "0.001234"},
        {1e-5, "0.00001"},  // lowest exponent written plainly
        {1.5e-5, "0.000015"},
        {9.99e-6, "9.99e-6"},  // just below it
        {1.5e-7, "1.5e-7"},
        {1e15, "1000000000000000.0"},  // highest exponent written plainly
        {1.234e15, "1234000000000000.0"},
        {1e16, "1e+16"},
        {-1.25e16, "-1.25e+16"},
        {123456789.123456789, "123456789.12345679"},
        {0.30000000000000004, "0.30000000000000004"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {1e100, "1e+100"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(float_text(c.number), c.text) << c.text;
      EXPECT_EQ(to_compact(Value(c.number)), c.text) << c.text;
      // The text reads back as the same float.
      const auto back = parse(c.text);
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->as_float(), c.number) << c.text;
      EXPECT_EQ(std::signbit(*back->as_float()), std::signbit(c.number)) << c.text;
    }
  }

  TEST(Writer, IntegersInPlainDecimal) {
    EXPECT_EQ(to_compact(Value(0)), "0");
    EXPECT_EQ(to_compact(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(to_compact(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  }

  TEST(Writer, TextEscapes) {
    const struct {
      const char* description;
      std::string_view text;
      const char* written;
    } cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"the five short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"other control bytes in lower-case hex", std::string_view("\0\x01\x1f\x0b", 4),
         R"("\u0000\u0001\u001f\u000b")"},
        {"slash, DEL and non-ASCII unchanged", "/\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\"/\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
        {"empty", "", R"("")"},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(to_compact(Value(c.text)), c.written) << c.description;
      Value object;
      object.set(c.text, Value());
      EXPECT_EQ(to_compact(object), std::string("{") + c.written + ":null}") << c.description;
    }
  }

  TEST(Writer, CompactAndPrettyLayout) {
    const struct {
      const char* description;
      const char* input;
      const char* compact;
      const char* pretty;
    } cases[] = {
        {"scalars", "true", "true", "true"},
        {"empty containers", R"({"a":[],"b":{}})", R"({"a":[],"b":{}})",
         "{\n  \"a\": [],\n  \"b\": {}\n}"},
        {"nesting", R"( { "k" : [ 1 , { "x" : null } , "s" ] , "e" : false } )",
         R"({"e":false,"k":[1,{"x":null},"s"]})",
         "{\n"
         "  \"e\": false,\n"
         "  \"k\": [\n"
         "    1,\n"
         "    {\n"
         "      \"x\": null\n"
         "    },\n"
         "    \"s\"\n"
         "  ]\n"
         "}"},
        {"array of arrays", "[[1,2],[]]", "[[1,2],[]]", "[\n  [\n    1,\n    2\n  ],\n  []\n]"},
    };
    for (const auto& c : cases) {
      const auto value = parse(c.input);
      ASSERT_TRUE(value) << c.description;
      EXPECT_EQ(to_compact(*value), c.compact) << c.description;
      EXPECT_EQ(to_pretty(*value), c.pretty) << c.description;
    }
  }

}  // namespace
}  // namespace integrations::json
