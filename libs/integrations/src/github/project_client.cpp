/*
 * Gives GitHub project rows and client errors a readable debug form, and provides an in-memory
 * client that serves rows stored under a project and view pair. Rows are loaded with the
 * rvalue-only with_rows builder, which moves the client along so calls chain from a temporary.
 * fetch_rows then looks up the exact pair and returns a copy of the stored rows, or a NotFound
 * error when the pair was never loaded. The self-tests, built only with INTEGRATIONS_SELF_TESTS,
 * cover one hit and one miss.
 */
#include "integrations/github/project_client.hpp"

#include <functional>

#include "integrations/json.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#include "settings.hpp"
#endif

namespace integrations::github::project_client {

std::string debug_text(const GithubProjectRow& row) {
  std::string text =
      "GithubProjectRow { item_id: " + json::debug_quoted(row.item_id) + ", fields: {";
  const char* separator = "";
  // Fields print in the map's own iteration order. The separator is empty before the first pair,
  // so no comma leads the first field and none trails the last.
  for (const auto& [name, value] : row.fields) {
    text += separator + json::debug_quoted(name) + ": " + json::debug_quoted(value);
    separator = ", ";
  }
  return text + "} }";
}

std::string debug_text(const GithubProjectClientError& error) {
  switch (error.kind()) {
    case GithubProjectClientError::Kind::Unauthorized:
      return "Unauthorized";
    case GithubProjectClientError::Kind::NotFound:
      return "NotFound";
    case GithubProjectClientError::Kind::Transport:
      // Only Transport carries a message. The other kinds print their name alone.
      return "Transport(" + json::debug_quoted(error.message()) + ")";
  }
  return {};
}

std::size_t InMemoryGithubProjectClient::KeyHash::operator()(
    const std::pair<std::string, std::string>& key) const noexcept {
  const std::hash<std::string> hash;
  // Mixes both texts' hashes in an order-sensitive way, so swapping project and view usually lands
  // in another bucket. Overflow wraps because std::size_t is unsigned.
  return hash(key.first) * 31 + hash(key.second);
}

InMemoryGithubProjectClient InMemoryGithubProjectClient::with_rows(
    std::string_view project, std::string_view view, std::vector<GithubProjectRow> rows) && {
  // Loading the same project and view again replaces the earlier rows instead of adding to them.
  rows_.insert_or_assign({std::string(project), std::string(view)}, std::move(rows));
  // Moves the whole client out, so a chain of with_rows calls on a temporary keeps every pair
  // loaded so far. The object it was called on is left moved-from.
  return std::move(*this);
}

std::expected<std::vector<GithubProjectRow>, GithubProjectClientError>
InMemoryGithubProjectClient::fetch_rows(std::string_view project, std::string_view view) const {
  const auto found = rows_.find({std::string(project), std::string(view)});
  if (found == rows_.end()) return std::unexpected(GithubProjectClientError::not_found());
  // Copies the stored vector into the result, so a caller's changes never reach the rows kept
  // here.
  return found->second;
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  void github_project_client_fetches_rows_for_project_and_view() {
    GithubProjectRow row{
        "item-1",
        {{"github_profile_url", "https://" + std::string(settings::github_web_host) + "/alice"}}};
    const auto client = InMemoryGithubProjectClient().with_rows("p1", "v1", {row});
    const auto rows = harness::expect(client.fetch_rows("p1", "v1"), "rows");
    harness::assert_eq(rows.size(), 1);
    harness::assert_eq(rows[0].item_id, "item-1");
  }

  void github_project_client_returns_not_found_for_unknown_project_view() {
    const InMemoryGithubProjectClient client;
    const auto error = harness::expect_err(client.fetch_rows("missing", "view"), "expected error");
    harness::assert_eq(error, GithubProjectClientError::not_found());
  }
}  // namespace tests
#endif

}  // namespace integrations::github::project_client
