// Readers of the GitHub GraphQL answers a project client receives, and the discovery of `gh`.
//
// Each reader parses the whole answer text first; a text that is not one JSON value gives
// "JSON parse error: " and the JSON reader's message. Below the paths a reader requires,
// malformed members are tolerated: they give empty ids, empty field maps, skipped field values
// or an absent cursor rather than an error.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/github/project_client.hpp"

namespace integrations::github::gh_cli_client {

using project_client::GithubProjectRow;

// One page of a project's items.
struct ProjectItemsPage {
  // One row per item node, in the answer's order.
  std::vector<GithubProjectRow> rows;
  // Where the next page starts; absent unless the answer says another page follows.
  std::optional<std::string> next_cursor;
};

// Reads "/data/node/items". Errors: "missing /data/node/items", "missing nodes array".
[[nodiscard]] std::expected<ProjectItemsPage, std::string> parse_gh_response(
    std::string_view answer);

// The new item's id at "/data/addProjectV2DraftIssue/projectItem/id".
[[nodiscard]] std::expected<std::string, std::string> parse_add_item_response(
    std::string_view answer);

// The id of the first field node named exactly `field_name` (letter case counts); absent when no
// node has that name or the first that has it carries no text id.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> parse_field_id_response(
    std::string_view answer, std::string_view field_name);

// "gh" when `gh --version` could be started and waited for (whatever it printed or returned)
// within the launcher's default deadline, else the fixed install path when it exists, else
// absent. The install path is a Windows location and is consulted only where it is absolute:
// elsewhere it would name a file under the current folder.
[[nodiscard]] std::optional<std::filesystem::path> find_gh();

}  // namespace integrations::github::gh_cli_client
