// Fuzz target for the branch modules' upload and contents answers: any JSON value gives the
// strings found where the reader looks, or exactly one of the documented errors.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "integrations/support/branch_files.hpp"

namespace {

namespace branch_files = integrations::support::branch_files;
namespace json = integrations::json;
using integrations::fuzz::require;

// The string at `found`, when there is one.
std::optional<std::string_view> string_at(const json::Value* found) {
  return found == nullptr ? std::nullopt : found->as_string();
}

void check_upload(const json::Value& response) {
  const auto sha = branch_files::parse_upload_response(response);
  const auto expected = string_at(response.pointer("/content/sha"));
  if (expected) {
    require(sha.has_value() && *sha == *expected);
  } else {
    require(!sha && sha.error() == "Missing '/content/sha' in upload response");
  }
}

void check_contents(const json::Value& response) {
  const auto contents = branch_files::parse_contents_response(response);
  const auto content = string_at(response.find("content"));
  const auto sha = string_at(response.find("sha"));
  if (!content) {
    require(!contents && contents.error() == "Missing 'content' field in contents response");
  } else if (!sha) {
    require(!contents && contents.error() == "Missing 'sha' field in contents response");
  } else {
    require(contents.has_value() && contents->content == *content && contents->sha == *sha);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto response = json::parse(integrations::fuzz::as_text(data, size));
  if (!response) return 0;
  check_upload(*response);
  check_contents(*response);
  return 0;
}
