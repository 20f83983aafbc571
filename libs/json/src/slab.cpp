#include "slab.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

namespace integrations::json::detail {

namespace {

  // The count starts at a hold far above any block count, so releases during filling can
  // never reach zero; when the slab is full the hold is traded, in one step, for the number of
  // blocks handed out plus one: the reading's own hold, dropped when the reading ends.
  constexpr std::uint64_t kHold = std::uint64_t{1} << 62;
  constexpr std::size_t kHeaderBytes = 16;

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
  };
  static_assert(sizeof(SlabHeader) <= kHeaderBytes);

  SlabHeader* header_of(unsigned char* slab) noexcept {
    return std::launder(reinterpret_cast<SlabHeader*>(slab));
  }

  void free_slab(unsigned char* slab) noexcept {
    header_of(slab)->~SlabHeader();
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
    free_slab(first);
    first = next;
  }
}

void SlabCursor::open() {
  auto* slab = allocate_slab();
  retire();
  new (slab) SlabHeader{kHold, slab_};
  slab_ = slab;
  next_ = slab + kHeaderBytes;
  limit_ = slab + kSlabRequest;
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
  return kept;
}

}  // namespace integrations::json::detail
