// Fuzz target for Base64. Decoding accepts only what encoding produces, so a text it accepts
// comes back unchanged from encoding its bytes; any bytes come back from decoding their text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "support/base64.hpp"

namespace base64 = integrations::support::base64;
using integrations::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = integrations::fuzz::as_text(data, size);
  const auto decoded = base64::decode(input);
  if (decoded) {
    require(base64::encode(*decoded) == input);
  } else {
    require(!decoded.error().empty());
  }
  const auto round_trip = base64::decode(base64::encode(input));
  require(round_trip.has_value() && *round_trip == input);
  return 0;
}
