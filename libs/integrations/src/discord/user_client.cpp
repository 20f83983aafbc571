/*
 * Reads Discord user objects and guild-member search results into DiscordUser records, and prints
 * those records for debugging. parse_user_response is the only reader of a user object. The member
 * search runs it on each member's "user" member, so both readers turn down the same malformed
 * users. A single user's failure is given as an error text, while the search only answers found or
 * not found.
 */
#include "integrations/discord/user_client.hpp"

#include <utility>

#include "integrations/json.hpp"
#include "support/json_views.hpp"
#include "text.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include <initializer_list>

#include "integrations/harness.hpp"
#endif

namespace integrations::discord::user_client {
namespace {

  using support::json_views::text_member;

  // An empty hash names no image, so it means "no avatar" just like null, a missing member or
  // one of another kind.
  std::optional<std::string> avatar_hash_of(const json::Value& user) {
    const auto hash = text_member(user, "avatar");
    if (!hash || hash->empty()) return std::nullopt;
    return std::string(*hash);
  }

}  // namespace

std::string debug_text(const DiscordUser& user) {
  // A user with hash "ab" prints as DiscordUser { id: "1", username: "x", avatar_hash: Some("ab")
  // }, and one without a hash ends in avatar_hash: None }. The quoting is whatever
  // json::debug_quoted produces.
  const std::string avatar =
      user.avatar_hash ? "Some(" + json::debug_quoted(*user.avatar_hash) + ")" : "None";
  return "DiscordUser { id: " + json::debug_quoted(user.id) +
         ", username: " + json::debug_quoted(user.username) + ", avatar_hash: " + avatar + " }";
}

std::expected<DiscordUser, std::string> parse_user_response(const json::Value& response) {
  // Only a JSON string counts: an id is never made up from a number.
  const auto id = text_member(response, "id");
  // The id is checked first, so a response missing both members reports only the id.
  if (!id) return std::unexpected("Missing 'id' field in user response");
  const auto username = text_member(response, "username");
  if (!username) return std::unexpected("Missing 'username' field in user response");
  // The avatar never fails the parse: an absent, null, empty or non-string avatar only leaves
  // avatar_hash absent.
  return DiscordUser{std::string(*id), std::string(*username), avatar_hash_of(response)};
}

std::optional<DiscordUser> parse_guild_member_search_response(const json::Value& response,
                                                              std::string_view username) {
  const json::Array* members = response.as_array();
  // A response that is not an array, an error object included, is read as no match.
  if (members == nullptr) return std::nullopt;
  // The wanted name is lowered once and each candidate is lowered in turn, so "Alice_Discord"
  // matches "alice_discord". The test is whole-name equality, not a prefix.
  const std::string wanted = text::lower_unicode(username);
  for (const json::Value& member : *members) {
    const json::Value* user = member.find("user");
    // A member without "user", or whose user lacks a string id or username, ends the whole search
    // with nothing instead of being skipped, even when a later member would match.
    if (user == nullptr) return std::nullopt;
    auto candidate = parse_user_response(*user);
    if (!candidate) return std::nullopt;
    // The first member in array order whose lowered name is equal wins; later members with the
    // same name are never looked at.
    if (text::lower_unicode(candidate->username) == wanted) return std::move(*candidate);
  }
  return std::nullopt;
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  // The avatar may be any JSON value, so tests pass a hash string or nullptr for a JSON null.
  json::Value user_object(std::string_view id, std::string_view username, json::Value avatar) {
    json::Value user;
    user.set("id", id);
    user.set("username", username);
    user.set("avatar", std::move(avatar));
    return user;
  }

  // A search result: one member object around each user.
  json::Value members_of(std::initializer_list<json::Value> users) {
    json::Array members;
    for (const json::Value& user : users) {
      json::Value member;
      member.set("user", user);
      members.push_back(std::move(member));
    }
    return json::Value(std::move(members));
  }

  void parse_guild_member_search_response_extracts_user_id_and_username() {
    const auto response = members_of({user_object("123456789", "alice_discord", "abc123hash")});
    const auto user = harness::expect(parse_guild_member_search_response(response, "alice_discord"),
                                      "should find user");
    harness::assert_eq(user.id, "123456789");
    harness::assert_eq(user.username, "alice_discord");
    harness::assert_eq(user.avatar_hash, std::optional<std::string>("abc123hash"));
  }

  // The longer name comes first, so a name that merely starts with the wanted one must be passed
  // over before the match is found.
  void parse_guild_member_search_response_filters_to_exact_username_match() {
    const auto response = members_of({user_object("111", "alice_discord_extra", nullptr),
                                      user_object("222", "alice_discord", nullptr)});
    const auto user = harness::expect(parse_guild_member_search_response(response, "alice_discord"),
                                      "should find user");
    harness::assert_eq(user.id, "222");
    harness::assert_eq(user.username, "alice_discord");
  }

  void parse_guild_member_search_response_is_case_insensitive() {
    const auto response = members_of({user_object("333", "Alice_Discord", nullptr)});
    const auto user = harness::expect(parse_guild_member_search_response(response, "alice_discord"),
                                      "should find user");
    harness::assert_eq(user.id, "333");
  }

  void parse_guild_member_search_response_returns_none_when_no_match() {
    const auto response = members_of({user_object("444", "bob_discord", nullptr)});
    harness::assert_eq(parse_guild_member_search_response(response, "alice_discord"), std::nullopt);
  }

  void parse_user_response_extracts_id_username_avatar_hash() {
    const auto response = user_object("987654321", "bob_test", "hashvalue123");
    const auto user = harness::expect(parse_user_response(response), "should parse");
    harness::assert_eq(user.id, "987654321");
    harness::assert_eq(user.username, "bob_test");
    harness::assert_eq(user.avatar_hash, std::optional<std::string>("hashvalue123"));
  }

  void parse_user_response_handles_null_avatar() {
    const auto response = user_object("987654321", "noavatar_user", nullptr);
    const auto user = harness::expect(parse_user_response(response), "should parse");
    harness::assert_eq(user.avatar_hash, std::nullopt);
  }

  // The username is present, which shows that a missing id alone is enough to fail.
  void parse_user_response_returns_error_when_id_missing() {
    json::Value response;
    response.set("username", "incomplete");
    harness::assert_true(!parse_user_response(response).has_value(),
                         "a user without an id should be an error");
  }
}  // namespace tests
#endif

}  // namespace integrations::discord::user_client
