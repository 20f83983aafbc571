// The block behind an array or object: one word, then the elements. The word holds the
// element count in its low 55 bits, the reader's mark of plain elements in bit 55 (see
// integrations/json/detail/storage.hpp) and a capacity code in its high 8: 0 when the capacity
// equals the count (copies, sized exactly), kInSlab for a block the reader sized exactly in a
// slab, else the capacity is 2^(code-1) (blocks grown one element at a time).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "integrations/json.hpp"
#include "slab.hpp"

namespace integrations::json::detail {

template <typename T>
struct Block {
  static constexpr std::size_t kWord = sizeof(std::uint64_t);
  static constexpr std::uint64_t kCountMask = kPlainElements - 1;
  static constexpr std::uint64_t kInSlab = 0xFF;
  static_assert(alignof(T) <= kWord);

  static std::uint64_t word(const T* data) noexcept { return block_word(data); }
  static void set_word(T* data, std::uint64_t word) noexcept { set_block_word(data, word); }

  static std::size_t count(const T* data) noexcept { return block_count(data); }
  static std::size_t capacity(const T* data) noexcept {
    if (data == nullptr) return 0;
    const auto code = word(data) >> 56;
    return code == 0 || code == kInSlab ? count(data) : std::size_t{1} << (code - 1);
  }
  static void set_count(T* data, std::size_t count) noexcept {
    set_word(data, (word(data) & ~kCountMask) | count);
  }

  static bool in_slab(const T* data) noexcept { return word(data) >> 56 == kInSlab; }

  static bool has_plain_elements(const T* data) noexcept {
    return data != nullptr && (word(data) & kPlainElements) != 0;
  }
  static void mark_plain_elements(T* data) noexcept { set_word(data, word(data) | kPlainElements); }

  static std::size_t bytes(std::size_t capacity) noexcept { return kWord + capacity * sizeof(T); }

  // A block for exactly `count` elements, recorded as full; the caller constructs all of them.
  static T* allocate_exact(std::size_t count) {
    auto* raw = static_cast<unsigned char*>(::operator new(bytes(count)));
    T* data = reinterpret_cast<T*>(raw + kWord);
    set_word(data, count);
    return data;
  }

  // Like allocate_exact, in the reader's slabs where they have room for it.
  static T* allocate_exact(std::size_t count, SlabCursor& slabs) {
    auto* raw = static_cast<unsigned char*>(slabs.place(bytes(count)));
    if (raw == nullptr) return allocate_exact(count);
    T* data = reinterpret_cast<T*>(raw + kWord);
    set_word(data, kInSlab << 56 | count);
    return data;
  }

  // An empty block with room for at least `wanted` elements.
  static T* allocate_growable(std::size_t wanted) {
    const std::size_t capacity = std::bit_ceil(wanted);
    auto* raw = static_cast<unsigned char*>(::operator new(bytes(capacity)));
    T* data = reinterpret_cast<T*>(raw + kWord);
    const auto code = static_cast<std::uint64_t>(std::countr_zero(capacity) + 1);
    set_word(data, code << 56);
    return data;
  }

  static void free(const T* data) noexcept {
    SlabReleases releases;
    free(data, releases);
  }

  // Frees the block alone: its elements are dead or moved from.
  static void free(const T* data, SlabReleases& releases) noexcept {
    if (data == nullptr) return;
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(data) - kWord;
    if (in_slab(data)) {
      releases.release(raw);
    } else {
      ::operator delete(const_cast<unsigned char*>(raw), bytes(capacity(data)));
    }
  }

  // Moves the elements into a block with room for at least `wanted`.
  static T* regrow(T* data, std::size_t wanted) {
    const std::size_t n = count(data);
    T* fresh = allocate_growable(wanted);
    for (std::size_t i = 0; i < n; ++i) {
      new (fresh + i) T(std::move(data[i]));
      data[i].~T();
    }
    set_count(fresh, n);
    free(data);
    return fresh;
  }

  static T* copy(const T* data) {
    const std::size_t n = count(data);
    if (n == 0) return nullptr;
    T* fresh = allocate_exact(n);
    std::size_t built = 0;
    try {
      for (; built < n; ++built) new (fresh + built) T(data[built]);
    } catch (...) {
      for (std::size_t i = 0; i < built; ++i) fresh[i].~T();
      free(fresh);
      throw;
    }
    return fresh;
  }
};

}  // namespace integrations::json::detail
