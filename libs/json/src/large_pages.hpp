// Large, fresh memory written front to back: where the system can, it hands such memory out in
// 2 MiB pages instead of 4 KiB ones when asked, which takes 512 times fewer page faults.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace integrations::json::detail {

inline constexpr std::size_t kLargePage = std::size_t{1} << 21;

// Advises the whole, aligned 2 MiB pieces inside [begin, end); advice only, and nothing where
// the system has no such advice.
inline void advise_large_pages([[maybe_unused]] void* begin, [[maybe_unused]] void* end) noexcept {
#ifdef __linux__
  const auto first = (reinterpret_cast<std::uintptr_t>(begin) + kLargePage - 1) & ~(kLargePage - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(end) & ~(kLargePage - 1);
  if (first < last) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace integrations::json::detail
