#include "slab.hpp"

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

#ifdef _WIN32
#include <malloc.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#endif

#include "large_pages.hpp"

namespace integrations::json::detail {

// A mapping reserved for the slabs of one large text. It is held once by each slab carved from
// it and once by the reading that carves them, and unmapped with the last hold.
struct SlabRegion {
  std::atomic<std::uint64_t> holds;
  unsigned char* mapping;
  std::size_t mapping_bytes;
  unsigned char* next;  // the next slab to carve
  unsigned char* end;
};

namespace {

  // The count starts at a hold far above any block count, so releases during filling can
  // never reach zero; when the slab is full the hold is traded, in one step, for the number of
  // blocks handed out plus one: the reading's own hold, dropped when the reading ends.
  constexpr std::uint64_t kHold = std::uint64_t{1} << 62;
  constexpr std::size_t kHeaderBytes = 24;

  // The C library keeps an 8-byte size word before each block and rounds blocks to 16 bytes,
  // so asking for 16 bytes less than a slab lets the next aligned slab start right where this
  // one ends. Asking for the whole slab would leave a gap of nearly a slab before each one
  // (the C++ aligned operator new rounds its request up to the alignment, so it is not used):
  // the gap's first page is written to record it as free, one more fresh page per slab.
  constexpr std::size_t kSlabRequest = kSlabBytes - 16;

  unsigned char* allocate_slab() {
    void* memory = nullptr;
#ifdef _WIN32
    memory = _aligned_malloc(kSlabRequest, kSlabBytes);
#else
    if (posix_memalign(&memory, kSlabBytes, kSlabRequest) != 0) memory = nullptr;
#endif
    if (memory == nullptr) throw std::bad_alloc();
    return static_cast<unsigned char*>(memory);
  }

  struct SlabHeader {
    std::atomic<std::uint64_t> live;
    unsigned char* next;  // the document's slab filled before this one
    SlabRegion* region;   // where the slab was carved from, or null for the heap
  };
  static_assert(sizeof(SlabHeader) <= kHeaderBytes);

  SlabHeader* header_of(unsigned char* slab) noexcept {
    return std::launder(reinterpret_cast<SlabHeader*>(slab));
  }

  // Drops one hold on the region; the last one unmaps it.
  void release_region(SlabRegion* region) noexcept {
    if (region->holds.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
#ifdef __linux__
    munmap(region->mapping, region->mapping_bytes);
#endif
    delete region;
  }

  // `give_back_pages`: a slab freed while the rest of its region lives returns its pages to the
  // system at once; a whole document going at once leaves that to the unmapping.
  void free_slab(unsigned char* slab, [[maybe_unused]] bool give_back_pages = true) noexcept {
    SlabRegion* region = header_of(slab)->region;
    header_of(slab)->~SlabHeader();
    if (region != nullptr) {
#ifdef __linux__
      if (give_back_pages) madvise(slab, kSlabBytes, MADV_DONTNEED);
#endif
      release_region(region);
      return;
    }
#ifdef _WIN32
    _aligned_free(slab);
#else
    std::free(slab);
#endif
  }

  // Drops `count` from the slab's tally and frees the slab when nothing is left; says whether
  // it did.
  bool drop(unsigned char* slab, std::uint64_t count) noexcept {
    if (header_of(slab)->live.fetch_sub(count, std::memory_order_acq_rel) != count) return false;
    free_slab(slab);
    return true;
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

void free_document_slabs(unsigned char* first) noexcept {
  while (first != nullptr) {
    unsigned char* next = header_of(first)->next;
    free_slab(first, false);
    first = next;
  }
}

// A large text writes a few hundred thousand fresh pages; a mapping of its own can have them in
// large pages. A small text keeps to the heap, whose pages are reused.
void SlabCursor::reserve([[maybe_unused]] std::size_t bytes) noexcept {
#ifdef __linux__
  if (region_ != nullptr || bytes < kLargeReading) return;
  const std::size_t mapping_bytes = bytes + kSlabBytes;  // room to align the first slab
  void* mapping =
      mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;  // the heap serves instead
  auto* mapped = static_cast<unsigned char*>(mapping);
  advise_large_pages(mapped, mapped + mapping_bytes);
  const auto address = reinterpret_cast<std::uintptr_t>(mapping);
  auto* start = reinterpret_cast<unsigned char*>((address + kSlabBytes - 1) & ~(kSlabBytes - 1));
  region_ = new (std::nothrow) SlabRegion{{1}, mapped, mapping_bytes, start, start + bytes};
  if (region_ == nullptr) munmap(mapping, mapping_bytes);
#endif
}

void SlabCursor::open() {
  unsigned char* slab = nullptr;
  unsigned char* limit = nullptr;
  SlabRegion* from = nullptr;
  if (region_ != nullptr && region_->end - region_->next >= std::ptrdiff_t{kSlabBytes}) {
    from = region_;
    slab = std::exchange(region_->next, region_->next + kSlabBytes);
    region_->holds.fetch_add(1, std::memory_order_relaxed);
    limit = slab + kSlabBytes;
  } else {
    slab = allocate_slab();
    limit = slab + kSlabRequest;
  }
  retire();
  new (slab) SlabHeader{kHold, slab_, from};
  slab_ = slab;
  next_ = slab + kHeaderBytes;
  limit_ = limit;
  handed_out_ = 0;
}

void SlabCursor::retire() noexcept {
  if (slab_ != nullptr) drop(slab_, kHold - handed_out_ - 1);
}

unsigned char* SlabCursor::finish() noexcept {
  retire();
  unsigned char* kept = nullptr;
  for (unsigned char* slab = slab_; slab != nullptr;) {
    SlabHeader* header = header_of(slab);
    unsigned char* next = header->next;
    if (!drop(slab, 1)) {
      header->next = kept;
      kept = slab;
    }
    slab = next;
  }
  slab_ = next_ = limit_ = nullptr;
  if (region_ != nullptr) release_region(std::exchange(region_, nullptr));
  return kept;
}

}  // namespace integrations::json::detail
