#include "slab.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace integrations::json::detail {
namespace {

  // Every block a reading hands out must lead back to the slab that counts it, whatever its
  // size: a block released against the wrong slab corrupts memory and keeps its own slab for
  // ever. Blocks must not overlap one another or a slab's header.
  TEST(Slabs, EveryBlockFindsItsSlab) {
    const std::size_t sizes[] = {24,     1024,   1032,   4096,    32'744, 32'752, 32'760, 32'768,
                                 32'769, 65'528, 65'536, 100'000, 16,     2000,   40};
    const struct {
      const char* description;
      std::size_t reserved;
    } cases[] = {
        {"slabs from the heap", 0},
        {"slabs from a mapping of their own", std::size_t{8} << 20},
    };
    for (const auto& c : cases) {
      const std::size_t mapped_before = mapped_slab_bytes();
      std::vector<std::pair<unsigned char*, std::size_t>> blocks;
      {
        SlabCursor cursor;
        cursor.reserve(c.reserved);
        for (int round = 0; round < 3; ++round) {
          for (const std::size_t size : sizes) {
            void* block = cursor.place(size);
            if (block == nullptr) continue;  // the caller puts it on the heap
            std::memset(block, 0xA5, size);
            blocks.emplace_back(static_cast<unsigned char*>(block), size);
          }
        }
        EXPECT_NE(cursor.finish(), nullptr) << c.description;
      }
      std::vector<std::pair<unsigned char*, std::size_t>> by_address = blocks;
      std::sort(by_address.begin(), by_address.end());
      for (std::size_t i = 1; i < by_address.size(); ++i) {
        EXPECT_LE(by_address[i - 1].first + by_address[i - 1].second, by_address[i].first)
            << c.description << ": blocks of " << by_address[i - 1].second << " and "
            << by_address[i].second << " bytes overlap";
      }
      for (const auto& [block, size] : blocks) slab_release(block);
      EXPECT_EQ(mapped_slab_bytes(), mapped_before) << c.description;
    }
  }

}  // namespace
}  // namespace integrations::json::detail
