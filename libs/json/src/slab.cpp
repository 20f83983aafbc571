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

// What every reading runs is marked hot, to be laid out with the reader (see reader.cpp).

// A mapping reserved for the slabs of one large text. It is held once by each slab carved from
// it and once by the reading that carves them; the last hold unmaps it.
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
  constexpr std::size_t kHeaderBytes = 32;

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
    unsigned char* next;  // the slab or run the reading started before this one
    SlabRegion* region;   // where the slab was carved from, or null for the heap
    std::size_t bytes;    // kSlabBytes, or a run of them that holds one large block
  };
  static_assert(sizeof(SlabHeader) <= kHeaderBytes);

  SlabHeader* header_of(unsigned char* slab) noexcept {
    return std::launder(reinterpret_cast<SlabHeader*>(slab));
  }

  std::atomic<std::size_t> mapped_bytes{0};  // see mapped_slab_bytes

  // Drops one hold on the region; the last one gives the mapping back to the system.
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
    const std::size_t bytes = header_of(slab)->bytes;
    header_of(slab)->~SlabHeader();
    if (region != nullptr) {
      mapped_bytes.fetch_sub(bytes, std::memory_order_relaxed);
#ifdef __linux__
      if (give_back_pages) madvise(slab, bytes, MADV_DONTNEED);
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
  [[gnu::hot]] bool drop(unsigned char* slab, std::uint64_t count) noexcept {
    if (header_of(slab)->live.fetch_sub(count, std::memory_order_acq_rel) != count) return false;
    free_slab(slab);
    return true;
  }

}  // namespace

std::size_t mapped_slab_bytes() noexcept {
  return mapped_bytes.load(std::memory_order_relaxed);
}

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

// A large text writes hundreds of fresh pages, each a fault that costs more than reading the
// page's worth of text; a mapping of its own can have them in 2 MiB pages, 512 times fewer
// faults. A small text keeps to the heap, whose pages are reused and which would round its
// memory up the least.
[[gnu::hot]] void SlabCursor::reserve([[maybe_unused]] std::size_t bytes) noexcept {
#ifdef __linux__
  if (region_ != nullptr || bytes < kLargeReading) return;
  // Whole large pages, and one more to align the first of them.
  const std::size_t mapping_bytes = round_up(bytes, kLargePage) + kLargePage;
  void* mapping =
      mmap(nullptr, mapping_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return;  // the heap serves instead
  auto* mapped = static_cast<unsigned char*>(mapping);
  advise_large_pages(mapped, mapped + mapping_bytes);
  region_ = new (std::nothrow)
      SlabRegion{{1}, mapped, mapping_bytes, round_up(mapped, kLargePage), mapped + mapping_bytes};
  if (region_ == nullptr) munmap(mapping, mapping_bytes);
#endif
}

[[gnu::hot]] void SlabCursor::open(std::size_t bytes) {
  if (pending_.size() >= static_cast<std::ptrdiff_t>(bytes)) {
    retire(current());
    fill(std::exchange(pending_, Room{}));
    return;
  }
  unsigned char* slab = nullptr;
  unsigned char* limit = nullptr;
  SlabRegion* from = nullptr;
  if (region_ != nullptr && region_->end - region_->next >= std::ptrdiff_t{kSlabBytes}) {
    from = region_;
    slab = carve(kSlabBytes);
    limit = slab + kSlabBytes;
  } else {
    slab = allocate_slab();
    limit = slab + kSlabRequest;
  }
  retire(current());
  fill({link(slab, from, kSlabBytes), slab + kHeaderBytes, limit, 0});
}

// A block too large for the room left gets a run of whole slabs from the mapping. The block
// ends the run, and the room before it in the run's first slab, where an address still leads
// to the run's header, can take smaller blocks; a block that would start past that first slab
// starts right after the header instead. Of that room, the slab being filled and the room set
// aside, the two largest are kept: the largest to fill, the other set aside.
//
// Without a mapping such blocks stay on the heap, which often has room for them where the text
// was read, instead of in the slab, which would reach fresh pages sooner.
[[gnu::hot]] void* SlabCursor::allocate_large(std::size_t bytes) {
  if (region_ == nullptr) return nullptr;
  bytes = round_up(bytes, 8);
  if (static_cast<std::size_t>(limit_ - next_) >= bytes) return allocate(bytes);
  const std::size_t run = round_up(kHeaderBytes + bytes, kSlabBytes);
  if (region_->end - region_->next < static_cast<std::ptrdiff_t>(run)) return nullptr;
  unsigned char* slab = link(carve(run), region_, run);
  unsigned char* block = slab + run - bytes;
  if (block >= slab + kSlabBytes) block = slab + kHeaderBytes;
  Room spare{slab, slab + kHeaderBytes, block, 1};
  Room filling = current();
  if (spare.size() > filling.size()) std::swap(spare, filling);
  if (spare.size() > pending_.size()) std::swap(spare, pending_);
  fill(filling);
  retire(spare);
  return block;
}

unsigned char* SlabCursor::carve(std::size_t bytes) noexcept {
  region_->holds.fetch_add(1, std::memory_order_relaxed);
  mapped_bytes.fetch_add(bytes, std::memory_order_relaxed);
  return std::exchange(region_->next, region_->next + bytes);
}

// Starts the slab's count at the filling hold and makes it the head of the reading's slabs.
[[gnu::hot]] unsigned char* SlabCursor::link(unsigned char* slab, SlabRegion* from,
                                             std::size_t bytes) noexcept {
  new (slab) SlabHeader{kHold, head_, from, bytes};
  head_ = slab;
  return slab;
}

// Trades the filling hold for the blocks handed out plus the reading's hold.
[[gnu::hot]] void SlabCursor::retire(const Room& room) noexcept {
  if (room.slab != nullptr) drop(room.slab, kHold - room.handed_out - 1);
}

[[gnu::hot]] unsigned char* SlabCursor::finish() noexcept {
  retire(current());
  retire(std::exchange(pending_, Room{}));
  unsigned char* kept = nullptr;
  for (unsigned char* slab = head_; slab != nullptr;) {
    SlabHeader* header = header_of(slab);
    unsigned char* next = header->next;
    if (!drop(slab, 1)) {
      header->next = kept;
      kept = slab;
    }
    slab = next;
  }
  fill(Room{});
  head_ = nullptr;
  if (region_ != nullptr) release_region(std::exchange(region_, nullptr));
  return kept;
}

}  // namespace integrations::json::detail
