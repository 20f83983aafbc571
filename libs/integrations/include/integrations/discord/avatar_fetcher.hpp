// Where a Discord user's avatar lives: its address on Discord's content network, and its file in
// the local avatar cache under the user's roaming application-data folder. Only the address and
// the paths are formed; nothing is downloaded, written, created or inspected on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace integrations::discord::avatar_fetcher {

// "https://<content host>/avatars/<user_id>/<avatar_hash>.png?size=256", each value one
// percent-encoded path segment (ids and hashes are letters and digits, so they stay as they are).
// Absent when the hash is empty, and when the user id is "." or "..", which address parsers
// read as a step in the path even when percent-encoded.
[[nodiscard]] std::optional<std::string> avatar_cdn_url(std::string_view user_id,
                                                        std::string_view avatar_hash);

// <roaming application data>/Quorvel/avatars, or absent when that folder is unavailable. The
// folder is asked for afresh on every call.
[[nodiscard]] std::optional<std::filesystem::path> avatar_cache_dir();

// <avatar cache folder>/<user_id>.png. Absent when the cache folder is unavailable, and absent
// on every platform when "<user_id>.png" would not be one plain file name: the user id must be
// valid UTF-8 without a slash, backslash, colon, control character or any of * ? " < > |, and
// must not be a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, in any letter case,
// also before an extension as in "con.txt").
[[nodiscard]] std::optional<std::filesystem::path> avatar_cache_path(std::string_view user_id);

}  // namespace integrations::discord::avatar_fetcher
