/*
 * Checks how a user response and a guild-member search response become DiscordUser values. The
 * user cases pair each JSON text with either the user expected or the exact error text. The search
 * cases pair a member array and a wanted name with the user expected, or none. Both read their
 * texts through parsed from the shared test support. The search tests pin down Unicode-aware,
 * case-insensitive whole-name matching in which the first match wins. A malformed member before
 * the match ends the search, and members after the match are never read.
 */
#include "integrations/discord/user_client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_text.hpp"

namespace integrations::discord::user_client {
namespace {

  // These are the exact error strings compared with result.error(), so any change to the parser's
  // wording breaks these rows.
  constexpr std::string_view missing_id = "Missing 'id' field in user response";
  constexpr std::string_view missing_username = "Missing 'username' field in user response";

  using test_support::parsed;

  struct UserCase {
    std::string_view description;
    std::string_view json;
    // Either the expected user or the expected error text.
    std::optional<DiscordUser> user;
    // Only read when user is empty; rows that expect a user leave it as "".
    std::string_view error;
  };

  // Id and username must both be JSON strings, and the id is checked first. So any text without a
  // string id reports the missing id, even when the username is missing too or the text is not an
  // object at all. The avatar never causes an error: null, missing, empty, numeric or object
  // avatars all become nullopt, while a blank string is kept. Strings are copied without trimming,
  // and unknown members are ignored.
  TEST(ParseUserResponse, ReadsStringMembersAndReportsTheFirstMissingOne) {
    const UserCase cases[] = {
        {"all three members", R"({"id": "987654321", "username": "bob_test", "avatar": "h1"})",
         DiscordUser{"987654321", "bob_test", "h1"}, ""},
        {"other members are ignored",
         R"({"id": "1", "username": "u", "avatar": "h", "bot": true, "flags": 64})",
         DiscordUser{"1", "u", "h"}, ""},
        {"texts are copied exactly", R"({"id": " 42 ", "username": " Bob ", "avatar": "AbC"})",
         DiscordUser{" 42 ", " Bob ", "AbC"}, ""},
        {"null avatar", R"({"id": "1", "username": "u", "avatar": null})",
         DiscordUser{"1", "u", std::nullopt}, ""},
        {"missing avatar", R"({"id": "1", "username": "u"})", DiscordUser{"1", "u", std::nullopt},
         ""},
        {"empty avatar", R"({"id": "1", "username": "u", "avatar": ""})",
         DiscordUser{"1", "u", std::nullopt}, ""},
        {"blank avatar is kept", R"({"id": "1", "username": "u", "avatar": " "})",
         DiscordUser{"1", "u", " "}, ""},
        {"numeric avatar is no avatar and no error", R"({"id": "1", "username": "u", "avatar": 5})",
         DiscordUser{"1", "u", std::nullopt}, ""},
        {"object avatar", R"({"id": "1", "username": "u", "avatar": {"h": "x"}})",
         DiscordUser{"1", "u", std::nullopt}, ""},
        {"numeric id", R"({"id": 987654321, "username": "u"})", std::nullopt, missing_id},
        {"null id", R"({"id": null, "username": "u"})", std::nullopt, missing_id},
        {"array id", R"({"id": ["1"], "username": "u"})", std::nullopt, missing_id},
        {"empty object", "{}", std::nullopt, missing_id},
        {"neither id nor username reports the id", R"({"avatar": "h"})", std::nullopt, missing_id},
        {"only a username", R"({"username": "incomplete"})", std::nullopt, missing_id},
        {"array instead of object", R"([{"id": "1", "username": "u"}])", std::nullopt, missing_id},
        {"string instead of object", R"("1")", std::nullopt, missing_id},
        {"null instead of object", "null", std::nullopt, missing_id},
        {"number instead of object", "12", std::nullopt, missing_id},
        {"only an id", R"({"id": "1"})", std::nullopt, missing_username},
        {"boolean username", R"({"id": "1", "username": false})", std::nullopt, missing_username},
        {"null username", R"({"id": "1", "username": null, "avatar": "h"})", std::nullopt,
         missing_username},
    };
    // One loop serves both kinds of row; whether the row holds a user decides which branch checks
    // it.
    for (const auto& c : cases) {
      const auto result = parse_user_response(parsed(c.json));
      if (c.user) {
        // ASSERT ends the test at the first row that should succeed but holds no user, so the next
        // line dereferences result only when it has a value.
        ASSERT_TRUE(result.has_value()) << c.description << ": " << result.error();
        EXPECT_EQ(*result, *c.user) << c.description << ": " << debug_text(*result);
      } else {
        ASSERT_FALSE(result.has_value()) << c.description << ": " << debug_text(*result);
        // The error must match byte for byte, not just be present.
        EXPECT_EQ(result.error(), c.error) << c.description;
      }
    }
  }

  // wanted is the name searched for, and an empty user means no member should match.
  struct SearchCase {
    std::string_view description;
    std::string_view json;
    std::string_view wanted;
    std::optional<DiscordUser> user;
  };

  // EXPECT_EQ compares the optionals whole, so both a wrong user and an unexpected absence fail.
  // The message prints "None" when the result is absent.
  void expect_search_results(std::span<const SearchCase> cases) {
    for (const auto& c : cases) {
      const auto result = parse_guild_member_search_response(parsed(c.json), c.wanted);
      EXPECT_EQ(result, c.user) << c.description << ": got "
                                << (result ? debug_text(*result) : "None");
    }
  }

  TEST(ParseGuildMemberSearchResponse, MatchesUnicodeLowerCasedNamesWhole) {
    // ΟΔΟΣ in capitals, and the same word in small letters ending in final sigma ς and in σ.
    constexpr std::string_view capital_word = "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3";
    constexpr std::string_view final_sigma_word = "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82";
    constexpr std::string_view small_sigma_word = "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83";
    // The name is spliced into the JSON text without escaping, so it must not contain quotes or
    // backslashes.
    const auto member = [](std::string_view id, std::string_view name) {
      return R"({"user": {"id": ")" + std::string(id) + R"(", "username": ")" + std::string(name) +
             R"("}})";
    };
    const std::string final_sigma = "[" + member("1", final_sigma_word) + "]";
    const std::string small_sigma = "[" + member("2", small_sigma_word) + "]";
    // The small-sigma member comes first, so the search has to step past a well-formed member that
    // does not match to reach the final-sigma one.
    const std::string both_sigmas =
        "[" + member("2", small_sigma_word) + ", " + member("1", final_sigma_word) + "]";
    // İnka: its lower-cased form begins with i and a combining dot above (U+0307).
    const std::string dotted_capital_i = "[" + member("3", "\xC4\xB0nka") + "]";
    const std::string i_with_combining_dot = "[" + member("4", "i\xCC\x87nka") + "]";

    // An empty wanted name is compared like any other name: it matches only an empty username, and
    // of two such members the first is returned.
    const SearchCase cases[] = {
        {"exact name", R"([{"user": {"id": "1", "username": "alice_discord", "avatar": "h"}}])",
         "alice_discord", DiscordUser{"1", "alice_discord", "h"}},
        {"member in other case keeps its case",
         R"([{"user": {"id": "333", "username": "Alice_Discord", "avatar": null}}])",
         "alice_discord", DiscordUser{"333", "Alice_Discord", std::nullopt}},
        {"wanted name in capitals", R"([{"user": {"id": "5", "username": "alice_discord"}}])",
         "ALICE_DISCORD", DiscordUser{"5", "alice_discord", std::nullopt}},
        {"longer name is no match",
         R"([{"user": {"id": "1", "username": "alice_discord_extra"}},
           {"user": {"id": "2", "username": "alice_discord"}}])",
         "alice_discord", DiscordUser{"2", "alice_discord", std::nullopt}},
        {"prefix of the name is no match",
         R"([{"user": {"id": "1", "username": "alice_discord"}}])", "alice", std::nullopt},
        {"blanks are not trimmed", R"([{"user": {"id": "1", "username": " alice_discord"}}])",
         "alice_discord", std::nullopt},
        {"other name", R"([{"user": {"id": "444", "username": "bob_discord"}}])", "alice_discord",
         std::nullopt},
        {"capital sigma at the end matches final sigma", final_sigma, capital_word,
         DiscordUser{"1", std::string(final_sigma_word), std::nullopt}},
        {"capital sigma at the end does not match small sigma", small_sigma, capital_word,
         std::nullopt},
        {"final sigma member found after a small sigma one", both_sigmas, capital_word,
         DiscordUser{"1", std::string(final_sigma_word), std::nullopt}},
        {"plain i does not match dotted capital I", dotted_capital_i, "inka", std::nullopt},
        {"dotted capital I matches i with combining dot", i_with_combining_dot, "\xC4\xB0NKA",
         DiscordUser{"4", "i\xCC\x87nka", std::nullopt}},
        {"first of two matches wins",
         R"([{"user": {"id": "1", "username": "ALICE_DISCORD"}},
           {"user": {"id": "2", "username": "alice_discord"}}])",
         "alice_discord", DiscordUser{"1", "ALICE_DISCORD", std::nullopt}},
        {"empty wanted name matches the first empty name",
         R"([{"user": {"id": "1", "username": "x"}}, {"user": {"id": "2", "username": ""}},
           {"user": {"id": "3", "username": ""}}])",
         "", DiscordUser{"2", "", std::nullopt}},
    };
    expect_search_results(cases);
  }

  // The search gives nothing once it reaches a member before the match that is not an object, has
  // no object user, or lacks a string id or username; a malformed member after the match is never
  // read. A match whose own id is numeric also gives nothing. An avatar of any type never stops
  // the search. An empty array or any non-array value gives nothing.
  TEST(ParseGuildMemberSearchResponse, MalformedMembersUpToTheMatchEndTheSearch) {
    const SearchCase cases[] = {
        {"numeric id before the match",
         R"([{"user": {"id": 1, "username": "x"}}, {"user": {"id": "222", "username": "alice_discord"}}])",
         "alice_discord", std::nullopt},
        {"numeric id after the match is never looked at",
         R"([{"user": {"id": "222", "username": "alice_discord"}}, {"user": {"id": 1, "username": "x"}}])",
         "alice_discord", DiscordUser{"222", "alice_discord", std::nullopt}},
        {"member without user before the match",
         R"([{}, {"user": {"id": "2", "username": "alice_discord"}}])", "alice_discord",
         std::nullopt},
        {"user missing its name before the match",
         R"([{"user": {"id": "1"}}, {"user": {"id": "2", "username": "alice_discord"}}])",
         "alice_discord", std::nullopt},
        {"user that is not an object",
         R"([{"user": "alice_discord"}, {"user": {"id": "2", "username": "alice_discord"}}])",
         "alice_discord", std::nullopt},
        {"member that is not an object",
         R"(["alice_discord", {"user": {"id": "2", "username": "alice_discord"}}])",
         "alice_discord", std::nullopt},
        {"matching member with a numeric id",
         R"([{"user": {"id": 2, "username": "alice_discord"}}])", "alice_discord", std::nullopt},
        {"odd avatar never ends the search",
         R"([{"user": {"id": "1", "username": "x", "avatar": []}},
           {"user": {"id": "2", "username": "alice_discord", "avatar": 7}}])",
         "alice_discord", DiscordUser{"2", "alice_discord", std::nullopt}},
        {"empty array", "[]", "alice_discord", std::nullopt},
        {"object instead of array", R"({"user": {"id": "1", "username": "alice_discord"}})",
         "alice_discord", std::nullopt},
        {"string instead of array", R"("alice_discord")", "alice_discord", std::nullopt},
        {"null instead of array", "null", "alice_discord", std::nullopt},
    };
    // Shares the helper with the matching test, so each failure names its row and the user it got.
    expect_search_results(cases);
  }

}  // namespace
}  // namespace integrations::discord::user_client
