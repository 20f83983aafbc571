/*
 * Turns GitHub project rows into recipient entries, plus warnings for rows that cannot be keyed.
 * map_rows walks the rows in order and gives each a recipient key. The key comes from the last
 * path piece of the row's GitHub profile address, or else from its trimmed Title, and a row with
 * neither is reported and skipped. Each kept row is copied field by field into a RecipientEntry:
 * some blank texts count as absent, the color name becomes a hex value, and comma lists are split
 * into trimmed pieces. The warnings vector is passed down through the key step, so one MappedRows
 * carries both outputs.
 */
#include "integrations/github/project_mapping.hpp"

#include <array>

#include "settings.hpp"
#include "text.hpp"

#ifdef INTEGRATIONS_SELF_TESTS
#include <initializer_list>

#include "integrations/harness.hpp"
#endif

namespace integrations::github::project_mapping {
namespace {

  // The color used when a row has no Purpose_color field or names a color that kColors lacks.
  constexpr std::string_view kWhite = "#ffffff";

  struct NamedColor {
    std::string_view name;
    std::string_view hex;
  };

  // Names are compared exactly, letter case included, so "blue" is not found and falls back to
  // white.
  constexpr std::array<NamedColor, 8> kColors{{
      {"BLUE", "#4a7cff"},
      {"GREEN", "#4caf50"},
      {"YELLOW", "#f0c030"},
      {"ORANGE", "#f0a030"},
      {"RED", "#e05050"},
      {"PINK", "#e060a0"},
      {"PURPLE", "#9060e0"},
      {"GRAY", "#8a92a8"},
  }};

  // The row's text for `name`, or nullptr when the row has no such field.
  const std::string* find_field(const GithubProjectRow& row, const std::string& name) {
    const auto found = row.fields.find(name);
    return found == row.fields.end() ? nullptr : &found->second;
  }

  // Keeps blank texts as they are, unlike copy_non_blank_field.
  std::optional<std::string> copy_field(const GithubProjectRow& row, const std::string& name) {
    const std::string* value = find_field(row, name);
    if (value == nullptr) return std::nullopt;
    return *value;
  }

  // A text that text::is_blank accepts is treated like a missing field and gives nullopt.
  std::optional<std::string> copy_non_blank_field(const GithubProjectRow& row,
                                                  const std::string& name) {
    const std::string* value = find_field(row, name);
    if (value == nullptr || text::is_blank(*value)) return std::nullopt;
    return *value;
  }

  // The view points into the row's own string, so it is valid only while the row lives.
  // build_entry uses it at once.
  std::optional<std::string_view> view_field(const GithubProjectRow& row, const std::string& name) {
    const std::string* value = find_field(row, name);
    if (value == nullptr) return std::nullopt;
    return *value;
  }

  // The last path piece of a profile address on the GitHub web host. Letter case is folded
  // first so that an address typed in capitals still finds the host; a query or fragment is
  // not stripped and stays part of the key.
  std::optional<std::string> key_from_profile_url(std::string_view url) {
    // A trimmed address that is empty, or that lacks the host followed by a slash, gives nullopt,
    // and the caller then falls back to the title.
    std::string lowered = text::lower_ascii(text::trim(url));
    const std::string host_and_slash = std::string(settings::github_web_host) + "/";
    if (lowered.empty() || lowered.find(host_and_slash) == std::string::npos) return std::nullopt;
    // The host leaves at least one character that is not a slash, so the key is never empty.
    lowered.erase(lowered.find_last_not_of('/') + 1);
    const std::size_t last_slash = lowered.rfind('/');
    return last_slash == std::string::npos ? lowered : lowered.substr(last_slash + 1);
  }

  std::string recipient_key_of(const GithubProjectRow& row,
                               std::vector<RecipientWarning>& warnings) {
    // A profile field that yields no key is handled the same way as a missing one: both go on to
    // the title.
    if (const std::string* url = find_field(row, "github_profile_url")) {
      if (auto key = key_from_profile_url(*url)) return std::move(*key);
    }
    return fallback_to_title(row, warnings);
  }

  RecipientEntry build_entry(const GithubProjectRow& row, std::string recipient_key) {
    // Looked up here because a missing field must give white without calling gh_color_to_hex. A
    // present but unknown name also ends up white, through that function.
    const std::string* color = find_field(row, "Purpose_color");
    // The discord and avatar fields keep blank values as given. The Shopify address, purpose and
    // vision fields drop them.
    return RecipientEntry{
        .item_id = row.item_id,
        .discord_username = copy_field(row, "discord_username"),
        .discord_user_id = copy_field(row, "discord_user_id"),
        .avatar_hash = copy_field(row, "avatar_hash"),
        .avatar_gh_sha = copy_field(row, "avatar_gh_sha"),
        .recipient_key = std::move(recipient_key),
        .shopify_profile_url = copy_non_blank_field(row, "Shopify Profile URL"),
        .purpose = copy_non_blank_field(row, "Purpose"),
        .purpose_color = std::string(color ? gh_color_to_hex(*color) : kWhite),
        .vision_rx_od = copy_non_blank_field(row, "Vision Rx - OD"),
        .vision_rx_os = copy_non_blank_field(row, "Vision Rx - OS"),
        .product_names = parse_comma_array(view_field(row, "product_names")),
        .product_shopify_urls = parse_comma_array(view_field(row, "product_shopify_urls")),
    };
  }

}  // namespace

MappedRows map_rows(const std::vector<GithubProjectRow>& rows) {
  MappedRows mapped;
  for (const GithubProjectRow& row : rows) {
    // Only the title fallback adds a warning, so each row adds at most one, in row order.
    std::string key = recipient_key_of(row, mapped.warnings);
    // An empty key has already been reported by the title fallback.
    if (key.empty()) continue;
    mapped.entries.push_back(build_entry(row, std::move(key)));
  }
  return mapped;
}

std::string fallback_to_title(const GithubProjectRow& row,
                              std::vector<RecipientWarning>& warnings) {
  // Only a non-blank title counts, and it is trimmed before use, so "  Team A " gives the key
  // "Team A".
  if (const std::string* title = find_field(row, "Title"); title && !text::is_blank(*title)) {
    return std::string(text::trim(*title));
  }
  // The warning carries the row's item id so the skipped row can be traced. The empty result is
  // the signal that map_rows checks.
  warnings.emplace_back(row.item_id, std::string(kMissingKeyWarning));
  return {};
}

std::string_view gh_color_to_hex(std::string_view color_name) {
  for (const NamedColor& color : kColors) {
    if (color.name == color_name) return color.hex;
  }
  return kWhite;
}

// Example: "a, ,b," gives "a", then an empty piece that is skipped, then "b", then the empty piece
// after the final comma, also skipped, so the result is {"a", "b"}.
std::vector<std::string> parse_comma_array(std::optional<std::string_view> text) {
  std::vector<std::string> pieces;
  if (!text) return pieces;
  std::string_view rest = *text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // With no comma left, substr takes the rest of the text, so the last piece is handled in the
    // same pass as the others.
    const std::string_view piece = text::trim(rest.substr(0, comma));
    if (!piece.empty()) pieces.emplace_back(piece);
    // The loop ends only after the piece that has no comma behind it has been handled.
    if (comma == std::string_view::npos) return pieces;
    rest.remove_prefix(comma + 1);
  }
}

#ifdef INTEGRATIONS_SELF_TESTS
namespace tests {
  namespace harness = integrations::harness;

  using FieldPair = std::pair<std::string_view, std::string_view>;

  // A later pair with the same name replaces an earlier one.
  GithubProjectRow make_row(std::string_view item_id, std::initializer_list<FieldPair> pairs) {
    GithubProjectRow row{std::string(item_id), {}};
    for (const auto& [name, value] : pairs) {
      row.fields.insert_or_assign(std::string(name), std::string(value));
    }
    return row;
  }

  using Texts = std::vector<std::string>;

  void gh_color_to_hex_maps_all_known_values() {
    harness::assert_eq(gh_color_to_hex("BLUE"), "#4a7cff");
    harness::assert_eq(gh_color_to_hex("GREEN"), "#4caf50");
    harness::assert_eq(gh_color_to_hex("YELLOW"), "#f0c030");
    harness::assert_eq(gh_color_to_hex("ORANGE"), "#f0a030");
    harness::assert_eq(gh_color_to_hex("RED"), "#e05050");
    harness::assert_eq(gh_color_to_hex("PINK"), "#e060a0");
    harness::assert_eq(gh_color_to_hex("PURPLE"), "#9060e0");
    harness::assert_eq(gh_color_to_hex("GRAY"), "#8a92a8");
  }

  void gh_color_to_hex_unknown_returns_white() {
    harness::assert_eq(gh_color_to_hex("UNKNOWN"), "#ffffff");
    harness::assert_eq(gh_color_to_hex(""), "#ffffff");
    harness::assert_eq(gh_color_to_hex("blue"), "#ffffff");
  }

  // A row with only a Title still maps: it is keyed by the title, has no purpose, and gets white.
  void map_rows_no_purpose_yields_white_color() {
    const auto mapped = map_rows({make_row("item-2", {{"Title", "Bob"}})});
    harness::assert_eq(mapped.entries.size(), 1);
    harness::assert_eq(mapped.entries[0].purpose, std::nullopt);
    harness::assert_eq(mapped.entries[0].purpose_color, std::optional<std::string>("#ffffff"));
  }

  void map_rows_reads_purpose_and_color() {
    const std::string first_url = "https://shop.example.com/a";
    const std::string second_url = "https://shop.example.com/b";
    const std::string urls = first_url + "," + second_url;
    // All optional fields are set at once, so no title fallback warning and no blank filtering
    // should appear.
    const auto mapped = map_rows({make_row("item-1", {
                                                         {"Title", "Alice"},
                                                         {"Purpose", "Tester"},
                                                         {"Purpose_color", "BLUE"},
                                                         {"Vision Rx - OD", "-2.50"},
                                                         {"Vision Rx - OS", "-3.00"},
                                                         {"product_names", "Widget A, Widget B"},
                                                         {"product_shopify_urls", urls},
                                                     })});
    harness::assert_true(mapped.warnings.empty(), "no warnings expected");
    harness::assert_eq(mapped.entries.size(), 1);
    const RecipientEntry& entry = mapped.entries[0];
    harness::assert_eq(entry.purpose, std::optional<std::string>("Tester"));
    harness::assert_eq(entry.purpose_color, std::optional<std::string>("#4a7cff"));
    harness::assert_eq(entry.vision_rx_od, std::optional<std::string>("-2.50"));
    harness::assert_eq(entry.vision_rx_os, std::optional<std::string>("-3.00"));
    harness::assert_eq(entry.product_names, Texts{"Widget A", "Widget B"});
    harness::assert_eq(entry.product_shopify_urls, Texts{first_url, second_url});
  }

  void parse_comma_array_filters_trailing_comma() {
    harness::assert_eq(parse_comma_array("trailing,"), Texts{"trailing"});
  }

  void parse_comma_array_none_returns_empty() {
    harness::assert_eq(parse_comma_array(std::nullopt), Texts{});
  }

  void parse_comma_array_splits_and_trims() {
    harness::assert_eq(parse_comma_array("foo, bar , baz"), Texts{"foo", "bar", "baz"});
  }
}  // namespace tests
#endif

}  // namespace integrations::github::project_mapping
