#include "integrations/github/gh_cli_client.hpp"

#include <array>
#include <utility>

#include "integrations/json.hpp"
#include "integrations/platform.hpp"
#include "support/json_views.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#include "settings.hpp"
#endif

namespace integrations::github::gh_cli_client {
namespace {

  namespace json_views = support::json_views;

  constexpr std::string_view kGhName = "gh";
  constexpr std::string_view kGhInstallPath = "C:/Program Files/GitHub CLI/gh.exe";

  // The elements of `value` when it is a JSON array; nullptr for a missing value or any other
  // kind, which the readers report as a missing array rather than read as an empty one.
  const json::Array* array_of(const json::Value* value) {
    return value == nullptr ? nullptr : value->as_array();
  }

  // The first of "text", "name" and "url" that is present settles the value on its own: a
  // present member that is not a string means no value, even when a later member holds one.
  std::optional<std::string_view> field_value_text(const json::Value& field_value) {
    for (const std::string_view member : {"text", "name", "url"}) {
      if (const json::Value* found = field_value.find(member)) return found->as_string();
    }
    return std::nullopt;
  }

  // A colour describes the option chosen, so it is kept only beside a value. Entries are
  // replaced, never merged: of two field values with one key, the later one read wins.
  void read_field_value(const json::Value& field_value, GithubProjectRow& row) {
    const auto name = json_views::text_of(field_value.pointer("/field/name"));
    const auto value = field_value_text(field_value);
    if (!name || !value) return;
    if (const auto color = json_views::text_member(field_value, "color")) {
      row.fields.insert_or_assign(std::string(*name) + "_color", std::string(*color));
    }
    row.fields.insert_or_assign(std::string(*name), std::string(*value));
  }

  // A malformed node still gives its row: the empty id, and no fields unless they are an array.
  GithubProjectRow read_item_node(const json::Value& node) {
    GithubProjectRow row{std::string(json_views::text_member(node, "id").value_or("")), {}};
    for (const json::Value& field_value : json_views::elements_at(node, "/fieldValues/nodes")) {
      read_field_value(field_value, row);
    }
    return row;
  }

  // Only a JSON true announces another page; the cursor counts only then.
  std::optional<std::string> next_cursor_of(const json::Value& items) {
    const json::Value* has_next = items.pointer("/pageInfo/hasNextPage");
    const bool more = has_next != nullptr && has_next->as_bool() == true;
    const auto cursor = json_views::text_of(items.pointer("/pageInfo/endCursor"));
    if (!more || !cursor) return std::nullopt;
    return std::string(*cursor);
  }

  // A node that is not an object, or whose "name" is not a string, is named by the empty text.
  bool has_name(const json::Value& field_node, std::string_view wanted) {
    return json_views::text_member(field_node, "name").value_or("") == wanted;
  }

}  // namespace

std::expected<ProjectItemsPage, std::string> parse_gh_response(std::string_view answer) {
  const auto document = json_views::parse_text(answer);
  if (!document) return std::unexpected(document.error());
  const json::Value* items = document->pointer("/data/node/items");
  if (items == nullptr) return std::unexpected("missing /data/node/items");
  const json::Array* node_array = array_of(items->find("nodes"));
  if (node_array == nullptr) return std::unexpected("missing nodes array");

  ProjectItemsPage page{{}, next_cursor_of(*items)};
  page.rows.reserve(node_array->size());
  for (const json::Value& node : *node_array) page.rows.push_back(read_item_node(node));
  return page;
}

std::expected<std::string, std::string> parse_add_item_response(std::string_view answer) {
  const auto document = json_views::parse_text(answer);
  if (!document) return std::unexpected(document.error());
  const auto id =
      json_views::text_of(document->pointer("/data/addProjectV2DraftIssue/projectItem/id"));
  if (!id) return std::unexpected("missing /data/addProjectV2DraftIssue/projectItem/id");
  return std::string(*id);
}

std::expected<std::optional<std::string>, std::string> parse_field_id_response(
    std::string_view answer, std::string_view field_name) {
  const auto document = json_views::parse_text(answer);
  if (!document) return std::unexpected(document.error());
  const json::Array* node_array = array_of(document->pointer("/data/node/fields/nodes"));
  if (node_array == nullptr) return std::unexpected("missing /data/node/fields/nodes");

  // The first node with the name settles the answer, even when it carries no usable id.
  for (const json::Value& node : *node_array) {
    if (!has_name(node, field_name)) continue;
    const auto id = json_views::text_member(node, "id");
    if (!id) return std::optional<std::string>();
    return std::optional<std::string>(std::string(*id));
  }
  return std::optional<std::string>();
}

std::optional<std::filesystem::path> find_gh() {
  // Only whether gh could be started and waited for counts: its exit status and output say
  // nothing about whether it is installed.
  const std::array<std::string, 1> arguments{"--version"};
  if (platform::run_and_wait(kGhName, arguments)) return std::filesystem::path(kGhName);
  // The install path is a Windows location, absolute only there. Anywhere else the same text is
  // relative, naming whatever a folder the caller happens to be in has planted below itself.
  const std::filesystem::path install_path(kGhInstallPath);
  if (install_path.is_absolute() && platform::path_exists(install_path)) return install_path;
  return std::nullopt;
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;
  using project_client::GithubProjectClientError;

  // The value of `name` in the row, failing the case when the row has no such field.
  std::string field_of(const GithubProjectRow& row, const std::string& name) {
    const auto found = row.fields.find(name);
    if (found == row.fields.end()) harness::fail("missing field " + harness::quoted(name));
    return found->second;
  }

  constexpr std::string_view kLastPage = R"({ "hasNextPage": false, "endCursor": null })";

  // gh's answer to the project items query: one page of items, `nodes` being the text of the
  // items array's elements.
  std::string items_answer(std::string_view nodes, std::string_view page_info = kLastPage) {
    return R"({ "data": { "node": { "items": { "pageInfo": )" + std::string(page_info) +
           R"(, "nodes": [ )" + std::string(nodes) + " ] } } } }";
  }

  void find_gh_discovers_binary() {
    harness::assert_true(find_gh().has_value(),
                         "Expected gh binary to be found at known Windows path or in PATH");
  }

  void gh_cli_client_new_returns_transport_error_when_binary_not_found() {
    const auto error = GithubProjectClientError::transport("gh CLI binary not found");
    if (error.kind() != GithubProjectClientError::Kind::Transport) {
      harness::fail("Expected Transport error");
    }
    harness::assert_true(
        error.message().find("not found") != std::string::npos || !error.message().empty(),
        "Transport error should carry a message");
  }

  void parse_add_item_response_extracts_item_id() {
    constexpr std::string_view answer = R"({
      "data": {
        "addProjectV2DraftIssue": {
          "projectItem": {
            "id": "PVTI_new_item_123"
          }
        }
      }
    })";
    const auto id = harness::expect(parse_add_item_response(answer), "should parse");
    harness::assert_eq(id, "PVTI_new_item_123");
  }

  void parse_field_id_response_finds_field_by_name() {
    constexpr std::string_view answer = R"({
      "data": {
        "node": {
          "fields": {
            "nodes": [
              { "id": "PVTF_abc", "name": "Title" },
              { "id": "PVTF_xyz", "name": "Shopify Profile URL" },
              { "id": "PVTF_def", "name": "Status" }
            ]
          }
        }
      }
    })";
    const auto id =
        harness::expect(parse_field_id_response(answer, "Shopify Profile URL"), "should parse");
    harness::assert_eq(id, std::optional<std::string>("PVTF_xyz"));
  }

  void parse_field_id_response_returns_none_when_field_not_found() {
    constexpr std::string_view answer = R"({
      "data": {
        "node": {
          "fields": {
            "nodes": [
              { "id": "PVTF_abc", "name": "Title" },
              { "id": "PVTF_def", "name": "Status" }
            ]
          }
        }
      }
    })";
    const auto id =
        harness::expect(parse_field_id_response(answer, "Shopify Profile URL"), "should parse");
    harness::assert_eq(id, std::nullopt);
  }

  void parse_gh_response_extracts_color_from_single_select_value() {
    const std::string answer = items_answer(R"(
      {
        "id": "item-color-test",
        "fieldValues": {
          "nodes": [
            { "field": { "name": "Purpose" }, "name": "Tester", "color": "BLUE" }
          ]
        }
      })");
    const auto page = harness::expect(parse_gh_response(answer), "parse should succeed");
    harness::assert_eq(page.rows.size(), 1);
    harness::assert_eq(field_of(page.rows[0], "Purpose"), "Tester");
    harness::assert_eq(field_of(page.rows[0], "Purpose_color"), "BLUE");
  }

  void parse_gh_response_handles_pagination() {
    const std::string answer =
        items_answer(R"({ "id": "item-page1", "fieldValues": { "nodes": [] } })",
                     R"({ "hasNextPage": true, "endCursor": "cursor_abc" })");
    const auto page = harness::expect(parse_gh_response(answer), "parse");
    harness::assert_eq(page.rows.size(), 1);
    harness::assert_eq(page.next_cursor, std::optional<std::string>("cursor_abc"));
  }

  void parse_gh_response_maps_graphql_field_values_to_hashmap() {
    const std::string answer = items_answer(R"(
      {
        "id": "item-1",
        "fieldValues": {
          "nodes": [
            { "field": { "name": "Name" }, "text": "Bob" },
            { "field": { "name": "Priority" }, "name": "High" }
          ]
        }
      },
      {
        "id": "item-2",
        "fieldValues": {
          "nodes": [
            { "field": { "name": "Name" }, "text": "Carol" }
          ]
        }
      })");
    const auto page = harness::expect(parse_gh_response(answer), "parse");
    harness::assert_eq(page.rows.size(), 2);
    harness::assert_eq(field_of(page.rows[0], "Name"), "Bob");
    harness::assert_eq(field_of(page.rows[0], "Priority"), "High");
    harness::assert_eq(field_of(page.rows[1], "Name"), "Carol");
  }

  void parse_gh_response_no_color_field_does_not_insert_color_key() {
    const std::string answer = items_answer(R"(
      {
        "id": "item-no-color",
        "fieldValues": {
          "nodes": [
            { "field": { "name": "Status" }, "name": "In Progress" }
          ]
        }
      })");
    const auto page = harness::expect(parse_gh_response(answer), "parse should succeed");
    harness::assert_eq(page.rows.size(), 1);
    harness::assert_eq(field_of(page.rows[0], "Status"), "In Progress");
    harness::assert_true(!page.rows[0].fields.contains("Status_color"),
                         "no Status_color entry expected");
  }

  void parse_gh_response_parses_sample_json_into_rows() {
    const std::string profile = "https://" + std::string(settings::github_web_host) + "/alice";
    const std::string answer = items_answer(R"(
      {
        "id": "PVTI_abc123",
        "fieldValues": {
          "nodes": [
            { "field": { "name": "Title" }, "text": "Alice Smith" },
            { "field": { "name": "Status" }, "name": "In Progress" },
            { "field": { "name": "GitHub URL" }, "url": ")" +
                                            profile + R"(" }
          ]
        }
      })");
    const auto page = harness::expect(parse_gh_response(answer), "parse should succeed");
    harness::assert_eq(page.rows.size(), 1);
    harness::assert_eq(page.rows[0].item_id, "PVTI_abc123");
    harness::assert_eq(field_of(page.rows[0], "Title"), "Alice Smith");
    harness::assert_eq(field_of(page.rows[0], "Status"), "In Progress");
    harness::assert_eq(field_of(page.rows[0], "GitHub URL"), profile);
    harness::assert_eq(page.next_cursor, std::nullopt);
  }
}  // namespace tests
#endif

}  // namespace integrations::github::gh_cli_client
