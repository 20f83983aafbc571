#include "integrations/discord/avatar_fetcher.hpp"

#include <unicode/ustring.h>

#include <cstdint>
#include <limits>

#include "integrations/platform.hpp"
#include "settings.hpp"
#include "text.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include "integrations/harness.hpp"
#endif

namespace integrations::discord::avatar_fetcher {
namespace {

  constexpr std::string_view application_folder = "Quorvel";
  constexpr std::string_view avatars_folder = "avatars";
  constexpr std::string_view avatar_extension = ".png";

  // A name that cannot be spelt as Unicode cannot be one file name on a system that stores names
  // in UTF-16, and converting it there would fail half-way.
  bool is_valid_utf8(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    return status != U_INVALID_CHAR_FOUND;
  }

  // Separators, drive and stream markers, wildcards and redirection characters: each would make
  // the name mean something other than one file in the cache folder on some platform.
  bool has_forbidden_character(std::string_view text) {
    constexpr std::string_view forbidden = "/\\:*?\"<>|";
    for (const char c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || forbidden.find(c) != std::string_view::npos) {
        return true;
      }
    }
    return false;
  }

  // COM and LPT take a digit 1 to 9, or the superscripts one to three, which Windows reserves
  // too.
  bool is_port_number(std::string_view text) {
    if (text.size() == 1) return text[0] >= '1' && text[0] <= '9';
    return text == "\xC2\xB9" || text == "\xC2\xB2" || text == "\xC2\xB3";
  }

  // Windows opens a device for a reserved name whatever extension follows it ("con.png",
  // "nul.tar.png") and ignores blanks before that extension, so only the part before the first
  // dot, without trailing blanks, decides.
  bool is_reserved_device_name(std::string_view stem) {
    std::string_view base = stem.substr(0, stem.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string name = text::lower_ascii(base);
    if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
    const std::string_view prefix = std::string_view(name).substr(0, 3);
    return (prefix == "com" || prefix == "lpt") && is_port_number(std::string_view(name).substr(3));
  }

  // Whether "<stem>.png" is one plain file name on every platform. The extension keeps the
  // name from ever being "." or "..", and from ending in a dot or a blank.
  bool is_plain_file_stem(std::string_view stem) {
    return is_valid_utf8(stem) && !has_forbidden_character(stem) && !is_reserved_device_name(stem);
  }

  std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  }

}  // namespace

std::optional<std::string> avatar_cdn_url(std::string_view user_id, std::string_view avatar_hash) {
  // Address parsers that follow the WHATWG URL standard read "%2E" and "%2E%2E" as "." and
  // "..", so no spelling of such an id keeps the address inside the avatars path.
  if (avatar_hash.empty() || user_id == "." || user_id == "..") return std::nullopt;
  std::string url = "https://";
  url += settings::discord_cdn_host;
  url += "/avatars/";
  url += text::percent_encode_segment(user_id);
  url += '/';
  url += text::percent_encode_segment(avatar_hash);
  url += avatar_extension;
  url += "?size=256";
  return url;
}

std::optional<std::filesystem::path> avatar_cache_dir() {
  auto folder = platform::roaming_app_data_folder();
  if (!folder) return std::nullopt;
  return *folder / application_folder / avatars_folder;
}

std::optional<std::filesystem::path> avatar_cache_path(std::string_view user_id) {
  // The id is checked before the folder is asked for, so a refused id never depends on, or
  // reveals, the state of the machine.
  if (!is_plain_file_stem(user_id)) return std::nullopt;
  auto folder = avatar_cache_dir();
  if (!folder) return std::nullopt;
  return *folder / path_from_utf8(std::string(user_id) + std::string(avatar_extension));
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  // The path in UTF-16. Where the native form is bytes, what is not UTF-8 becomes U+FFFD.
  std::u16string utf16_of(const std::filesystem::path& path) {
#ifdef _WIN32
    const std::wstring& native = path.native();
    return std::u16string(native.begin(), native.end());
#else
    const std::string& native = path.native();
    const auto length = static_cast<int32_t>(native.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf16_length = 0;
    u_strFromUTF8WithSub(nullptr, 0, &utf16_length, native.data(), length, 0xFFFD, nullptr,
                         &status);
    std::u16string utf16(static_cast<std::size_t>(utf16_length), u'\0');
    status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), utf16_length, nullptr, native.data(), length, 0xFFFD,
                         nullptr, &status);
    return utf16;
#endif
  }

  // The path as UTF-8 text for a message; what cannot be shown as Unicode (an unpaired
  // surrogate, a byte that is not UTF-8) becomes U+FFFD.
  std::string lossy_text(const std::filesystem::path& path) {
    const std::u16string utf16 = utf16_of(path);
    const auto length = static_cast<int32_t>(utf16.size());
    UErrorCode status = U_ZERO_ERROR;
    int32_t utf8_length = 0;
    u_strToUTF8WithSub(nullptr, 0, &utf8_length, utf16.data(), length, 0xFFFD, nullptr, &status);
    std::string text(static_cast<std::size_t>(utf8_length), '\0');
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(text.data(), utf8_length, nullptr, utf16.data(), length, 0xFFFD, nullptr,
                       &status);
    return text;
  }

  void avatar_cache_path_returns_expected_path_for_user() {
    const auto path = avatar_cache_path("987654");
    // Without a roaming application-data folder there is nothing to check.
    if (!path) return;
    const std::string text = lossy_text(*path);
    harness::assert_true(text.find("Quorvel") != std::string::npos,
                         "cache path should contain Quorvel, got: " + text);
    harness::assert_true(text.find("avatars") != std::string::npos,
                         "cache path should contain avatars, got: " + text);
    harness::assert_true(text.ends_with("987654.png"),
                         "cache path should end with user_id.png, got: " + text);
  }

  void avatar_cdn_url_returns_correct_url() {
    const std::string expected = "https://" + std::string(settings::discord_cdn_host) +
                                 "/avatars/123456/abc123.png?size=256";
    harness::assert_eq(avatar_cdn_url("123456", "abc123"), std::optional<std::string>(expected));
  }

  void avatar_cdn_url_with_empty_hash_returns_none() {
    harness::assert_eq(avatar_cdn_url("123456", ""), std::nullopt);
  }
}  // namespace tests
#endif

}  // namespace integrations::discord::avatar_fetcher
