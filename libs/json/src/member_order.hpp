// The one way an object's members are put in order, shared by the reader and ObjectBuilder:
// key/value pairs collected in arrival order are sorted once, stably by key, and of each run
// of equal keys only the last (the one that came last) is kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "integrations/json.hpp"

namespace integrations::json::detail {

// One member's place in the sort: the first eight key bytes as a big-endian number settle most
// comparisons without touching the key again.
struct SortEntry {
  std::uint64_t prefix;
  std::string_view key;
  std::size_t index;
};

inline std::uint64_t key_prefix(std::string_view key) noexcept {
  std::uint64_t prefix = 0;
  const std::size_t n = key.size() < 8 ? key.size() : 8;
  for (std::size_t i = 0; i < 8; ++i) {
    prefix = prefix << 8 | (i < n ? static_cast<unsigned char>(key[i]) : 0u);
  }
  return prefix;
}

// Byte-wise key order, and arrival order between equal keys: a stable sort by key.
inline bool sorts_before(const SortEntry& a, const SortEntry& b) noexcept {
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  if (a.key != b.key) return a.key < b.key;
  return a.index < b.index;
}

// `pairs` holds `count` members as key, value, key, value... with text keys. Leaves in the
// front of `order` the members to keep, in key order, and returns how many they are.
inline std::size_t order_members(const Value* pairs, std::size_t count,
                                 std::vector<SortEntry>& order) {
  order.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view key = *pairs[2 * i].as_string();
    order[i] = SortEntry{key_prefix(key), key, i};
  }
  // A lambda, not the function itself: a function pointer handed to the algorithms is called
  // through, one call per comparison, where the lambda's body is compiled into them.
  const auto in_order = [](const SortEntry& a, const SortEntry& b) { return sorts_before(a, b); };
  if (!std::is_sorted(order.begin(), order.end(), in_order)) {
    std::sort(order.begin(), order.end(), in_order);
  }
  // Drop every member whose key the next one repeats.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && order[i + 1].prefix == order[i].prefix &&
        order[i + 1].key == order[i].key) {
      continue;
    }
    order[kept++] = order[i];
  }
  return kept;
}

}  // namespace integrations::json::detail
