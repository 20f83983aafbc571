// Fuzz target for the GitHub project answers: the three readers take any text, and the rows of
// every page read are mapped to recipients. A reader gives a value or a non-empty error; the
// mapping accounts for every row exactly once, and each record has a key and a colour.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "integrations/github/gh_cli_client.hpp"
#include "integrations/github/project_mapping.hpp"
#include "text.hpp"

namespace {

namespace gh = integrations::github::gh_cli_client;
namespace mapping = integrations::github::project_mapping;
namespace text = integrations::text;
using integrations::fuzz::require;

template <class T>
void require_value_or_error(const std::expected<T, std::string>& result) {
  require(result.has_value() || !result.error().empty());
}

bool is_colour(std::string_view hex) {
  return hex.size() == 7 && hex.front() == '#' &&
         std::all_of(hex.begin() + 1, hex.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// List pieces are trimmed and never empty.
void require_pieces(const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) require(!piece.empty() && text::trim(piece) == piece);
}

void check_mapping(const std::vector<gh::GithubProjectRow>& rows) {
  const mapping::MappedRows mapped = mapping::map_rows(rows);
  require(mapped.entries.size() + mapped.warnings.size() == rows.size());
  for (const mapping::RecipientEntry& entry : mapped.entries) {
    require(!entry.recipient_key.empty());
    require(entry.purpose_color.has_value() && is_colour(*entry.purpose_color));
    require_pieces(entry.product_names);
    require_pieces(entry.product_shopify_urls);
  }
  for (const mapping::RecipientWarning& warning : mapped.warnings) {
    require(warning.second == mapping::kMissingKeyWarning);
  }
}

}  // namespace

// The first line names the field that parse_field_id_response looks for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [field_name, answer] =
      integrations::fuzz::split_first_line(integrations::fuzz::as_text(data, size));
  require_value_or_error(gh::parse_add_item_response(answer));
  require_value_or_error(gh::parse_field_id_response(answer, field_name));
  const auto page = gh::parse_gh_response(answer);
  require_value_or_error(page);
  if (page) check_mapping(page->rows);
  return 0;
}
