// Fuzz target for the Discord user answers. A user object gives a user or one of the two
// documented errors; a member search finds only a user whose name lower-cases to the wanted
// one. The Unicode lower-casing they rely on gives one result whatever its piece size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "integrations/discord/user_client.hpp"
#include "text.hpp"

namespace {

namespace users = integrations::discord::user_client;
namespace json = integrations::json;
namespace text = integrations::text;
using integrations::fuzz::require;

void check_user(const json::Value& answer) {
  const auto user = users::parse_user_response(answer);
  if (user) {
    require(!user->avatar_hash || !user->avatar_hash->empty());
  } else {
    require(user.error() == "Missing 'id' field in user response" ||
            user.error() == "Missing 'username' field in user response");
  }
}

void check_search(const json::Value& answer, std::string_view username) {
  const auto found = users::parse_guild_member_search_response(answer, username);
  if (found) require(text::lower_unicode(found->username) == text::lower_unicode(username));
}

// Small pieces put a cut beside nearly every character of the name.
void check_lower_casing_in_pieces(std::string_view name) {
  const std::string whole = text::lower_unicode(name);
  for (std::size_t piece = 1; piece <= 5 && piece < name.size(); ++piece) {
    require(text::detail::lower_unicode_in_pieces(name, piece) == whole);
  }
}

}  // namespace

// The first line is the wanted user name; the rest is the answer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [username, answer_text] =
      integrations::fuzz::split_first_line(integrations::fuzz::as_text(data, size));
  check_lower_casing_in_pieces(username);
  const auto answer = json::parse(answer_text);
  if (!answer) return 0;
  check_user(*answer);
  check_search(*answer, username);
  return 0;
}
