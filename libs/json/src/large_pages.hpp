// Large, fresh memory written front to back: where the system can, it hands such memory out in
// 2 MiB pages instead of 4 KiB ones when asked, which takes 512 times fewer page faults, and
// another thread can take those faults ahead of the writing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace integrations::json::detail {

inline constexpr std::size_t kPage = std::size_t{1} << 12;
inline constexpr std::size_t kLargePage = std::size_t{1} << 21;

// A size or address rounded up or down to a multiple of `unit`, a power of two.
constexpr std::size_t round_up(std::size_t size, std::size_t unit) noexcept {
  return (size + unit - 1) & ~(unit - 1);
}
template <typename T>
T* round_up(T* address, std::size_t unit) noexcept {
  return reinterpret_cast<T*>(round_up(reinterpret_cast<std::uintptr_t>(address), unit));
}
template <typename T>
T* round_down(T* address, std::size_t unit) noexcept {
  return reinterpret_cast<T*>(reinterpret_cast<std::uintptr_t>(address) & ~(unit - 1));
}

// Advises the whole, aligned 2 MiB pieces inside [begin, end); advice only, and nothing where
// the system has no such advice.
inline void advise_large_pages([[maybe_unused]] void* begin, [[maybe_unused]] void* end) noexcept {
#ifdef __linux__
  char* const first = round_up(static_cast<char*>(begin), kLargePage);
  char* const last = round_down(static_cast<char*>(end), kLargePage);
  if (first < last) madvise(first, static_cast<std::size_t>(last - first), MADV_HUGEPAGE);
#endif
}

// Writing into memory the process has never touched waits on the system at each new page, and
// on a virtual machine that can cost more than the writing itself. A PageFaulter has another
// thread fault the pages in ahead of the writer, so the two costs overlap instead of adding up.
// The pages keep whatever the writer put there: faulting in only maps them. Linux only; where
// the system cannot fault in pages on request, it does nothing.
class PageFaulter {
 public:
  // Less than this is written before a thread would be of help.
  static constexpr std::size_t kWorthAThread = std::size_t{16} << 20;

  PageFaulter() noexcept = default;
  PageFaulter(const PageFaulter&) = delete;
  PageFaulter& operator=(const PageFaulter&) = delete;
  ~PageFaulter() { stop(); }

  // Starts faulting in the pages inside [begin, end), front to back, when there are enough.
  void start(char* begin, char* end) noexcept;
  // Stops the thread and waits for it.
  void stop() noexcept;
  // Stops, and gives back to the system the pages it faulted in past `written`, where the
  // writing ended short of what was expected.
  void finish(char* written) noexcept;

 private:
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<char*> reached_{nullptr};
};

}  // namespace integrations::json::detail
