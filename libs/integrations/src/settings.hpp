// The services' host names: the one place in the library that spells a host.
#pragma once

#include <string_view>

namespace integrations::settings {

// GitHub's web site, in lower case, as written in profile addresses.
inline constexpr std::string_view github_web_host = "github.com";
// Where GitHub serves the raw content of repository files.
inline constexpr std::string_view github_raw_host = "raw.githubusercontent.com";
// Every Shopify shop's admin host is the shop's name, a dot and this domain.
inline constexpr std::string_view shopify_shop_domain = "myshopify.com";
// Discord's content network.
inline constexpr std::string_view discord_cdn_host = "cdn.discordapp.com";

}  // namespace integrations::settings
