// Fuzz target for the avatar's address and cache file. Whatever the user id and hash, the
// address stays on the content host with exactly the avatar path's segments, and a cache path
// is one file directly inside the cache folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "integrations/discord/avatar_fetcher.hpp"
#include "settings.hpp"

namespace {

namespace avatars = integrations::discord::avatar_fetcher;
namespace settings = integrations::settings;
using integrations::fuzz::require;

// Address parsers that follow the WHATWG URL standard read "%2e" as a dot too, so "%2E%2E"
// climbs the path like "..".
bool is_dot_segment(std::string_view segment) {
  std::string dots;
  for (std::size_t at = 0; at < segment.size(); ++at) {
    const std::string_view rest = segment.substr(at);
    const bool escaped_dot = rest.starts_with("%2E") || rest.starts_with("%2e");
    dots += escaped_dot ? '.' : segment[at];
    if (escaped_dot) at += 2;
  }
  return dots == "." || dots == "..";
}

// Letters, digits, "-._~" and percent escapes: nothing that ends a segment, the path or the
// address, and no step up or in place.
bool is_segment_text(std::string_view segment) {
  for (const char c : segment) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                            c == '~' || c == '%';
    if (!unreserved) return false;
  }
  return !is_dot_segment(segment);
}

void check_cdn_url(std::string_view user_id, std::string_view hash) {
  const auto url = avatars::avatar_cdn_url(user_id, hash);
  // No address at all is the one safe answer for a whole dot segment.
  if (hash.empty() || user_id == "." || user_id == "..") return require(!url.has_value());
  require(url.has_value());
  const std::string prefix = "https://" + std::string(settings::discord_cdn_host) + "/avatars/";
  constexpr std::string_view suffix = "?size=256";
  require(url->starts_with(prefix) && url->ends_with(suffix));
  const std::string_view path =
      std::string_view(*url).substr(prefix.size(), url->size() - prefix.size() - suffix.size());
  const std::size_t slash = path.find('/');
  require(slash != std::string_view::npos);
  const std::string_view file = path.substr(slash + 1);
  require(is_segment_text(path.substr(0, slash)) && is_segment_text(file) &&
          file.ends_with(".png"));
}

void check_cache_path(std::string_view user_id) {
  const auto path = avatars::avatar_cache_path(user_id);
  if (!path) return;
  const auto folder = avatars::avatar_cache_dir();
  require(folder.has_value() && path->parent_path() == *folder);
  const std::filesystem::path name = path->filename();
  require(name != "." && name != ".." &&
          name.u8string() == std::u8string(user_id.begin(), user_id.end()) + u8".png");
}

}  // namespace

// The first line is the user id, the rest the avatar hash; both serve as ids of cache files.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [user_id, hash] =
      integrations::fuzz::split_first_line(integrations::fuzz::as_text(data, size));
  check_cdn_url(user_id, hash);
  check_cache_path(user_id);
  check_cache_path(hash);
  return 0;
}
