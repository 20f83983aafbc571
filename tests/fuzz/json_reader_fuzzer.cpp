// Fuzz target for the JSON reader and writers. Any byte string must give a value or one error
// without a sanitizer report, and every value read must come back equal from its compact and its
// pretty text, with the compact text a fixed point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "integrations/json.hpp"

namespace {

namespace json = integrations::json;
using integrations::fuzz::require;

void check_round_trip(const json::Value& value) {
  const std::string compact = json::to_compact(value);
  const auto from_compact = json::parse(compact);
  require(from_compact.has_value() && *from_compact == value);
  require(json::to_compact(*from_compact) == compact);
  const auto from_pretty = json::parse(json::to_pretty(value));
  require(from_pretty.has_value() && *from_pretty == value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = integrations::fuzz::as_text(data, size);
  const auto value = json::parse(text);
  if (value) {
    check_round_trip(*value);
  } else {
    require(!value.error().message.empty() && value.error().offset <= size);
  }
  return 0;
}
