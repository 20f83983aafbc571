/*
 * Builds the pieces for keeping product images as files on a dedicated branch: the JSON body of a
 * contents upload and the raw URL an image is served from. Both name the file "<product id>.jpg".
 * The upload goes through the shared branch-files helper, and the URL points into an images
 * folder. The tests also cover the response readers and the empty-tree constant of this namespace.
 */
#include "integrations/github/product_images_branch_client.hpp"

#include "settings.hpp"
#include "text.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#include "support/branch_samples.hpp"
#endif

namespace integrations::github::product_images_branch_client {

json::Value build_upload_json(std::string_view product_id, std::string_view content_base64,
                              std::optional<std::string_view> existing_sha) {
  // The helper receives the branch and a message prefix. Per the tests below, the message is the
  // prefix followed by the product id, and "sha" appears only when existing_sha is given.
  return support::branch_files::build_upload_body(
      {PRODUCT_IMAGES_BRANCH, "chore(product-images): update "}, product_id, content_base64,
      existing_sha);
}

std::string build_raw_url(std::string_view product_id) {
  std::string url = "https://";
  url += settings::github_raw_host;
  for (const std::string_view segment : {PRODUCT_IMAGES_OWNER, PRODUCT_IMAGES_REPO,
                                         PRODUCT_IMAGES_BRANCH, std::string_view("images")}) {
    url += '/';
    url += segment;
  }
  // The file name, not the id alone, is the path segment: an id of "." or ".." still names a
  // plain file once ".jpg" follows it.
  return url + "/" + text::percent_encode_segment(std::string(product_id) + ".jpg");
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  using support::branch_files::upload_answer;

  void build_raw_url_returns_correct_github_raw_url() {
    harness::assert_eq(build_raw_url("PROD-HMD-01"),
                       "https://" + std::string(settings::github_raw_host) +
                           "/Tarnwicklab/zephra-outgoing/product-images/images/PROD-HMD-01.jpg");
  }

  void build_upload_json_includes_sha_when_some() {
    const json::Value body = build_upload_json("PROD-002", "content==", "existing-sha-abc");
    harness::assert_eq(body["sha"].as_string(), "existing-sha-abc");
  }

  void build_upload_json_omits_sha_when_none() {
    const json::Value body = build_upload_json("PROD-003", "content==", std::nullopt);
    harness::assert_true(body.find("sha") == nullptr,
                         "sha field should not be present when existing_sha is None");
  }

  void build_upload_json_uses_product_images_branch() {
    const json::Value body = build_upload_json("PROD-001", "AAAA/base64+content==", std::nullopt);
    harness::assert_eq(body["branch"].as_string(), "product-images");
    harness::assert_eq(body["content"].as_string(), "AAAA/base64+content==");
    harness::assert_eq(body["message"].as_string(), "chore(product-images): update PROD-001");
  }

  void empty_tree_sha_constant_is_correct() {
    harness::assert_eq(EMPTY_TREE_SHA, "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
  }

  // The content comes back byte for byte, its trailing line feed included.
  void parse_contents_response_extracts_content_and_sha() {
    json::Value response;
    response.set("content", "SGVsbG8gV29ybGQ=\n");
    response.set("sha", "abc123def456");
    const auto contents = harness::expect(parse_contents_response(response), "should parse");
    harness::assert_eq(contents.content, "SGVsbG8gV29ybGQ=\n");
    harness::assert_eq(contents.sha, "abc123def456");
  }

  void parse_upload_response_extracts_sha() {
    const auto sha = harness::expect(
        parse_upload_response(upload_answer("PROD-001.jpg", "new-blob-sha-xyz")), "should parse");
    harness::assert_eq(sha, "new-blob-sha-xyz");
  }

  // An upload answer without a sha is an error, not an empty sha.
  void parse_upload_response_returns_error_when_sha_missing() {
    harness::assert_true(
        !parse_upload_response(upload_answer("PROD-001.jpg", std::nullopt)).has_value(),
        "should be an error");
  }
}  // namespace tests
#endif

}  // namespace integrations::github::product_images_branch_client
