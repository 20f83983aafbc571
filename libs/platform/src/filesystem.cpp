// Whether a path exists, asked as one metadata query.
#include <system_error>

#include "integrations/platform.hpp"

namespace integrations::platform {

bool path_exists(const std::filesystem::path& path) {
  // The non-throwing form: a path that cannot be queried (missing, no permission, too long)
  // simply does not exist for us.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

}  // namespace integrations::platform
