// Upload bodies and answers for the recipients' avatars on the "recipient-avatars" branch.
#pragma once

#include <optional>
#include <string_view>

#include "integrations/json.hpp"
#include "integrations/support/branch_files.hpp"

namespace integrations::github::avatar_branch_client {

inline constexpr std::string_view AVATAR_BRANCH = "recipient-avatars";
inline constexpr std::string_view EMPTY_TREE_SHA = support::branch_files::EMPTY_TREE_SHA;

using support::branch_files::FileContents;
using support::branch_files::parse_contents_response;
using support::branch_files::parse_upload_response;

// The upload body for the avatar of `user_id`, committed as "chore(avatars): update <user_id>".
[[nodiscard]] json::Value build_upload_args(std::string_view user_id,
                                            std::string_view content_base64,
                                            std::optional<std::string_view> existing_sha);

}  // namespace integrations::github::avatar_branch_client
