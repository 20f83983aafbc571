// Upload bodies, answers and raw-file addresses for the product images on the "product-images"
// branch of the outgoing repository.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "integrations/json.hpp"
#include "integrations/support/branch_files.hpp"

namespace integrations::github::product_images_branch_client {

inline constexpr std::string_view PRODUCT_IMAGES_BRANCH = "product-images";
inline constexpr std::string_view PRODUCT_IMAGES_OWNER = "Tarnwicklab";
inline constexpr std::string_view PRODUCT_IMAGES_REPO = "zephra-outgoing";
inline constexpr std::string_view EMPTY_TREE_SHA = support::branch_files::EMPTY_TREE_SHA;

using support::branch_files::FileContents;
using support::branch_files::parse_contents_response;
using support::branch_files::parse_upload_response;

// The upload body for the image of `product_id`, committed as
// "chore(product-images): update <product_id>".
[[nodiscard]] json::Value build_upload_json(std::string_view product_id,
                                            std::string_view content_base64,
                                            std::optional<std::string_view> existing_sha);

// "https://<raw host>/<owner>/<repo>/<branch>/images/<product id>.jpg". Characters of the file
// name outside letters, digits and "-._~" are percent-encoded, so an id cannot reach another
// path, start a query or cut the address short.
[[nodiscard]] std::string build_raw_url(std::string_view product_id);

}  // namespace integrations::github::product_images_branch_client
