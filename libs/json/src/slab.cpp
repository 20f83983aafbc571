#include "slab.hpp"

#include <atomic>
#include <new>

namespace integrations::json::detail {

namespace {

  // The count starts at a hold far above any block count, so releases during filling can
  // never reach zero; closing the cursor trades the hold for the number of blocks handed
  // out, in one step.
  constexpr std::uint64_t kHold = std::uint64_t{1} << 62;
  constexpr std::size_t kHeaderBytes = 16;
  constexpr std::align_val_t kAlignment{kSlabBytes};

  struct SlabHeader {
    std::atomic<std::uint64_t> live;
  };
  static_assert(sizeof(SlabHeader) <= kHeaderBytes);

  SlabHeader* header_of(unsigned char* slab) noexcept {
    return std::launder(reinterpret_cast<SlabHeader*>(slab));
  }

  void free_slab(unsigned char* slab) noexcept {
    header_of(slab)->~SlabHeader();
    ::operator delete(slab, kSlabBytes, kAlignment);
  }

  // Drops `count` from the slab's tally and frees the slab when nothing is left.
  void drop(unsigned char* slab, std::uint64_t count) noexcept {
    if (header_of(slab)->live.fetch_sub(count, std::memory_order_acq_rel) == count) {
      free_slab(slab);
    }
  }

}  // namespace

void slab_release(const void* block) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(block);
  drop(reinterpret_cast<unsigned char*>(address & ~(std::uintptr_t{kSlabBytes} - 1)), 1);
}

void SlabReleases::flush() noexcept {
  if (count_ != 0) drop(slab_, count_);
  count_ = 0;
}

void SlabCursor::open() {
  close();
  auto* slab = static_cast<unsigned char*>(::operator new(kSlabBytes, kAlignment));
  new (slab) SlabHeader{kHold};
  slab_ = slab;
  next_ = slab + kHeaderBytes;
  limit_ = slab + kSlabBytes;
  handed_out_ = 0;
}

void SlabCursor::close() noexcept {
  if (slab_ == nullptr) return;
  drop(slab_, kHold - handed_out_);
  slab_ = next_ = limit_ = nullptr;
}

}  // namespace integrations::json::detail
