// Discord users read from the service's decoded JSON answers: a single user object, and the
// member whose user name matches a wanted name in a guild-member search result.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/json.hpp"

namespace integrations::discord::user_client {

// One Discord user. Every text is copied exactly as received: nothing is trimmed or re-cased.
struct DiscordUser {
  std::string id;
  std::string username;
  // Absent when the answer had no avatar, a null one, an empty one or one that is not a string.
  std::optional<std::string> avatar_hash;

  friend bool operator==(const DiscordUser&, const DiscordUser&) = default;
};

// "DiscordUser { id: \"..\", username: \"..\", avatar_hash: Some(\"..\") }" (or None).
[[nodiscard]] std::string debug_text(const DiscordUser& user);

// Reads a user object: "id" and "username" must be JSON strings, "avatar" is optional. The
// error texts are "Missing 'id' field in user response" and "Missing 'username' field in user
// response", checked in that order.
[[nodiscard]] std::expected<DiscordUser, std::string> parse_user_response(
    const json::Value& response);

// The user of the first member whose user name equals `username` after Unicode lower-casing of
// both. Absent when the answer is not an array, when nothing matches, or when a member before
// the match (or the match itself) is malformed: the scan trusts no member it cannot read.
[[nodiscard]] std::optional<DiscordUser> parse_guild_member_search_response(
    const json::Value& response, std::string_view username);

}  // namespace integrations::discord::user_client
