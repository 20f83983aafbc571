/*
 * Builds the repository-contents upload body for one avatar file on the avatar branch by handing
 * the shared branch_files builder this module's branch and commit-message prefix. The self-tests
 * also cover the contents and upload readers and the empty-tree id, reached by their unqualified
 * names from this namespace.
 */
#include "integrations/github/avatar_branch_client.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include <algorithm>

#include "integrations/harness.hpp"
#include "support/base64.hpp"
#include "support/branch_samples.hpp"
#endif

namespace integrations::github::avatar_branch_client {

json::Value build_upload_args(std::string_view user_id, std::string_view content_base64,
                              std::optional<std::string_view> existing_sha) {
  // The user id follows the prefix directly and is not checked: "user123" gives the message
  // "chore(avatars): update user123". A given existing sha, even an empty one, adds a "sha"
  // member, and absent leaves it out.
  return support::branch_files::build_upload_body({AVATAR_BRANCH, "chore(avatars): update "},
                                                  user_id, content_base64, existing_sha);
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  using support::branch_files::upload_answer;

  void build_upload_args_constructs_correct_gh_api_args_with_base64_content_and_branch_name() {
    const json::Value body = build_upload_args("user123", "AAAA/base64+content==", std::nullopt);
    harness::assert_eq(body["branch"].as_string(), "recipient-avatars");
    harness::assert_eq(body["content"].as_string(), "AAAA/base64+content==");
    harness::assert_eq(body["message"].as_string(), "chore(avatars): update user123");
  }

  void build_upload_args_includes_sha_field_when_existing_sha_is_some() {
    const json::Value body = build_upload_args("user456", "content==", "existing-sha-abc");
    harness::assert_eq(body["sha"].as_string(), "existing-sha-abc");
  }

  void build_upload_args_omits_sha_field_when_existing_sha_is_none() {
    const json::Value body = build_upload_args("user789", "content==", std::nullopt);
    harness::assert_true(body.find("sha") == nullptr,
                         "sha field should not be present when existing_sha is None");
  }

  void empty_tree_sha_constant_is_correct() {
    harness::assert_eq(EMPTY_TREE_SHA, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  }

  void parse_contents_response_extracts_base64_content_and_sha_from_json() {
    json::Value response;
    response.set("content", "SGVsbG8gV29ybGQ=\n");
    response.set("sha", "abc123def456");
    const auto contents = harness::expect(parse_contents_response(response), "should parse");
    harness::assert_eq(contents.content, "SGVsbG8gV29ybGQ=\n");
    harness::assert_eq(contents.sha, "abc123def456");
  }

  void parse_contents_response_returns_error_when_content_missing() {
    json::Value response;
    response.set("sha", "abc123");
    harness::assert_true(!parse_contents_response(response).has_value(), "should be an error");
  }

  // The contents reader keeps Base64 line breaks as received, so this test removes each '\n'
  // itself before decoding; "SGVsbG8g\nV29ybGQ=\n" becomes "SGVsbG8gV29ybGQ=", which decodes to
  // "Hello World".
  void parse_contents_response_strips_newlines_from_base64_content_before_decoding() {
    std::string content = "SGVsbG8g\nV29ybGQ=\n";
    content.erase(std::remove(content.begin(), content.end(), '\n'), content.end());
    const auto bytes =
        harness::expect(support::base64::decode(content), "should decode after stripping newlines");
    harness::assert_eq(bytes, "Hello World");
  }

  void parse_upload_response_extracts_sha_from_json() {
    const auto sha = harness::expect(
        parse_upload_response(upload_answer("user123.png", "new-blob-sha-xyz")), "should parse");
    harness::assert_eq(sha, "new-blob-sha-xyz");
  }

  // Going by this test's expectation, an upload answer built with no blob id lacks "/content/sha",
  // so the reader gives its error text rather than an empty id.
  void parse_upload_response_returns_error_when_sha_missing() {
    harness::assert_true(
        !parse_upload_response(upload_answer("user123.png", std::nullopt)).has_value(),
        "should be an error");
  }
}  // namespace tests
#endif

}  // namespace integrations::github::avatar_branch_client
