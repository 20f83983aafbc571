// Project rows to recipient records.
//
// A recipient is keyed by the last piece of its GitHub profile address, or else by the row's
// title. A row that offers neither yields no record but one warning naming its item.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/github/project_client.hpp"

namespace integrations::github::project_mapping {

using project_client::GithubProjectRow;

// One recipient derived from one project row. Texts are copies of the row's texts.
struct RecipientEntry {
  std::string item_id;
  // Copied unchanged when present, even when empty or blank.
  std::optional<std::string> discord_username;
  std::optional<std::string> discord_user_id;
  std::optional<std::string> avatar_hash;
  std::optional<std::string> avatar_gh_sha;
  // Never empty in a produced record.
  std::string recipient_key;
  // Copied unchanged when present and not blank.
  std::optional<std::string> shopify_profile_url;
  std::optional<std::string> purpose;
  // Always present: the purpose's colour as "#rrggbb", white when the row has none.
  std::optional<std::string> purpose_color;
  std::optional<std::string> vision_rx_od;
  std::optional<std::string> vision_rx_os;
  std::vector<std::string> product_names;
  std::vector<std::string> product_shopify_urls;
};

// (item_id of the row that yielded no record, message).
using RecipientWarning = std::pair<std::string, std::string>;

// The one warning text, whichever way the key could not be derived.
inline constexpr std::string_view kMissingKeyWarning =
    "missing Title and github_profile_url \xE2\x80\x94 cannot derive recipient key";

struct MappedRows {
  // One record per row that has a key, in row order.
  std::vector<RecipientEntry> entries;
  // One warning per row without a key, in row order.
  std::vector<RecipientWarning> warnings;
};

[[nodiscard]] MappedRows map_rows(const std::vector<GithubProjectRow>& rows);

// The trimmed "Title" when it is not blank; otherwise appends the row's warning to `warnings`
// and gives the empty text.
[[nodiscard]] std::string fallback_to_title(const GithubProjectRow& row,
                                            std::vector<RecipientWarning>& warnings);

// "#rrggbb" for the project's colour names, matched exactly; "#ffffff" for any other text.
[[nodiscard]] std::string_view gh_color_to_hex(std::string_view color_name);

// The trimmed, non-empty pieces between commas; the empty list for an absent text.
[[nodiscard]] std::vector<std::string> parse_comma_array(std::optional<std::string_view> text);

}  // namespace integrations::github::project_mapping
