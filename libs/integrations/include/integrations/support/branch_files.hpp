// Repository-contents documents for files kept on a branch: the upload body, and the readers of
// the upload and contents answers. Each branch module supplies its own branch name and commit
// message; everything else is shared.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "integrations/json.hpp"

namespace integrations::support::branch_files {

// Git's object id of the empty tree.
inline constexpr std::string_view EMPTY_TREE_SHA = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// What one branch module writes into its upload bodies.
struct BranchTarget {
  std::string_view branch;
  std::string_view commit_message_prefix;  // followed directly by the file's id
};

// The file's content (Base64, line breaks kept as received) and its blob id.
struct FileContents {
  std::string content;
  std::string sha;

  friend bool operator==(const FileContents&, const FileContents&) = default;
};

// {"branch", "content", "message"[, "sha"]}: "sha" only when `existing_sha` is given, even empty.
// The id and the content go in unchanged.
[[nodiscard]] json::Value build_upload_body(const BranchTarget& target, std::string_view id,
                                            std::string_view content_base64,
                                            std::optional<std::string_view> existing_sha);

// The string at "/content/sha", else "Missing '/content/sha' in upload response".
[[nodiscard]] std::expected<std::string, std::string> parse_upload_response(
    const json::Value& response);

// The strings "content" and "sha", else "Missing 'content' field in contents response" or, with
// the content present, "Missing 'sha' field in contents response".
[[nodiscard]] std::expected<FileContents, std::string> parse_contents_response(
    const json::Value& response);

}  // namespace integrations::support::branch_files
