// Sample answers for the branch modules' self-test cases; compiled only into the self-test
// program.
#pragma once

#include <optional>
#include <string_view>

#include "integrations/json.hpp"

namespace integrations::support::branch_files {

// An upload answer as the service gives it: {"content": {"name": file_name[, "sha": sha]}}.
inline json::Value upload_answer(std::string_view file_name, std::optional<std::string_view> sha) {
  json::Value file;
  if (sha) file.set("sha", *sha);
  file.set("name", file_name);
  json::Value response;
  response.set("content", file);
  return response;
}

}  // namespace integrations::support::branch_files
