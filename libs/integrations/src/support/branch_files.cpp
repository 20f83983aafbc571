/*
 * Builds the JSON body for uploading a file to a branch and reads the sha and content back out of
 * the service's answers. The body carries a commit message made of the target's prefix and the
 * file id, the branch, content already encoded as Base64 and, when one is given, an existing sha.
 * Both parsers return the strings they need or an error text naming the missing field, and a
 * member that is present but not a string counts as missing.
 */
#include "integrations/support/branch_files.hpp"

#include "support/json_views.hpp"

namespace integrations::support::branch_files {
namespace {

  namespace json_views = support::json_views;

  // A copy of the JSON string at `found`, or nothing for a missing member and every other kind.
  std::optional<std::string> string_at(const json::Value* found) {
    const auto text = json_views::text_of(found);
    return text ? std::optional<std::string>(*text) : std::nullopt;
  }

}  // namespace

json::Value build_upload_body(const BranchTarget& target, std::string_view id,
                              std::string_view content_base64,
                              std::optional<std::string_view> existing_sha) {
  json::ObjectBuilder body(4);
  // Prefix and id are joined with nothing between them, so any separator must already end the
  // prefix.
  body.add("message", std::string(target.commit_message_prefix) + std::string(id));
  body.add("branch", target.branch);
  body.add("content", content_base64);
  // The sha member appears only when existing_sha holds a value; without it the body has three
  // members.
  if (existing_sha) body.add("sha", *existing_sha);
  return json::Value(body.build());
}

std::expected<std::string, std::string> parse_upload_response(const json::Value& response) {
  // Read through a JSON Pointer, so an answer with no `content` object and one whose sha is not a
  // string fail alike.
  auto sha = string_at(response.pointer("/content/sha"));
  if (!sha) return std::unexpected(std::string("Missing '/content/sha' in upload response"));
  return std::move(*sha);
}

std::expected<FileContents, std::string> parse_contents_response(const json::Value& response) {
  // Content is checked before sha, so when both are missing the error names content.
  auto content = string_at(response.find("content"));
  if (!content) {
    return std::unexpected(std::string("Missing 'content' field in contents response"));
  }
  auto sha = string_at(response.find("sha"));
  if (!sha) return std::unexpected(std::string("Missing 'sha' field in contents response"));
  return FileContents{std::move(*content), std::move(*sha)};
}

}  // namespace integrations::support::branch_files
