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
// comparisons without looking the key up in its pair. Sixteen bytes, so sorting moves little.
struct SortEntry {
  std::uint64_t prefix;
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

// Byte-wise key order, and arrival order between equal keys: a stable sort by key. `pairs` holds
// the members as key, value, key, value... with text keys.
class KeyOrder {
 public:
  explicit KeyOrder(const Value* pairs) noexcept : pairs_(pairs) {}

  std::string_view key(const SortEntry& entry) const noexcept {
    return *pairs_[2 * entry.index].as_string();
  }
  bool same_key(const SortEntry& a, const SortEntry& b) const noexcept {
    return a.prefix == b.prefix && key(a) == key(b);
  }
  bool operator()(const SortEntry& a, const SortEntry& b) const noexcept {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return tie_before(a, b);
  }

 private:
  // Keys that share their first eight bytes are compared whole; that is rarer, so it stays
  // out of line, where the many inlined comparisons of a sort all share it.
  [[gnu::hot, gnu::noinline]] bool tie_before(const SortEntry& a,
                                              const SortEntry& b) const noexcept {
    const std::string_view first = key(a);
    const std::string_view second = key(b);
    if (first != second) return first < second;
    return a.index < b.index;
  }

  const Value* pairs_;
};

// Sorting is insertion sort within runs of kInsertionRun entries, then rounds of merging
// neighbouring runs back and forth between the entries and as many again after them. Most
// objects are small and fit one run; one that arrives in order costs a comparison a member.
// std::sort with the same order lies outside the hot code (see reader.cpp): in the benchmark it
// cost a program's first reading a page fault more (github_events.json 0.159 ms against 0.137)
// and a 100,000-member object in random order 13% more instructions; std::stable_sort cost 4-20%
// more instructions to read five of the benchmark's six documents.
inline constexpr std::size_t kInsertionRun = 16;

inline void insertion_sort(SortEntry* first, SortEntry* last, const KeyOrder& before) noexcept {
  for (SortEntry* next = first + 1; next < last; ++next) {
    if (!before(*next, next[-1])) continue;
    const SortEntry entry = *next;
    SortEntry* hole = next;
    do {
      *hole = hole[-1];
      --hole;
    } while (hole != first && before(entry, hole[-1]));
    *hole = entry;
  }
}

// Merges the sorted runs [first, middle) and [middle, last) into `out`. Runs already in order,
// as in an object that arrived sorted, are copied without comparing.
inline void merge_runs(const SortEntry* first, const SortEntry* middle, const SortEntry* last,
                       SortEntry* out, const KeyOrder& before) noexcept {
  const SortEntry* second = middle;
  if (first != middle && second != last && before(*second, middle[-1])) {
    while (first != middle && second != last) {
      *out++ = before(*second, *first) ? *second++ : *first++;
    }
  }
  out = std::copy(first, middle, out);
  std::copy(second, last, out);
}

// Sorts `count` entries that have room for as many again after them.
[[gnu::hot]] inline void sort_entries(SortEntry* entries, std::size_t count,
                                      const KeyOrder& before) noexcept {
  for (std::size_t i = 0; i < count; i += kInsertionRun) {
    insertion_sort(entries + i, entries + std::min(i + kInsertionRun, count), before);
  }
  SortEntry* from = entries;
  SortEntry* to = entries + count;
  for (std::size_t width = kInsertionRun; width < count; width *= 2) {
    for (std::size_t i = 0; i < count; i += 2 * width) {
      const std::size_t middle = std::min(i + width, count);
      merge_runs(from + i, from + middle, from + std::min(i + 2 * width, count), to + i, before);
    }
    std::swap(from, to);
  }
  if (from != entries) std::copy(from, from + count, entries);
}

// `pairs` holds `count` members as key, value, key, value... with text keys. Leaves in the
// front of `order` the members to keep, in key order, and returns how many they are. Every
// reading runs it, hence hot (see reader.cpp).
[[gnu::hot]] inline std::size_t order_members(const Value* pairs, std::size_t count,
                                              std::vector<SortEntry>& order) {
  order.resize(count <= kInsertionRun ? count : 2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    order[i] = SortEntry{key_prefix(*pairs[2 * i].as_string()), i};
  }
  const KeyOrder before(pairs);
  sort_entries(order.data(), count, before);
  // Drop every member whose key the next one repeats.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + 1 < count && before.same_key(order[i + 1], order[i])) continue;
    order[kept++] = order[i];
  }
  return kept;
}

}  // namespace integrations::json::detail
