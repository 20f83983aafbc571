#include "slab.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "integrations/json.hpp"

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

#ifdef __linux__
  // Whether any of the process's mappings holds `address`.
  bool is_mapped(const void* address) {
    const auto wanted = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
      std::uintptr_t begin = 0;
      std::uintptr_t end = 0;
      const char* const last = line.data() + line.size();
      const auto [dash, begin_status] = std::from_chars(line.data(), last, begin, 16);
      if (begin_status != std::errc{} || dash == last) continue;
      std::from_chars(dash + 1, last, end, 16);
      if (begin <= wanted && wanted < end) return true;
    }
    return false;
  }

  // A large text is read into a mapping of its own. Once the last part in it is gone, whether it
  // went with its document or was kept past it, the whole mapping goes back to the system:
  // nothing is kept for a reading that may never come.
  TEST(Slabs, LargeReadingsGiveTheirMappingBack) {
    std::string text = "[";
    while (text.size() < (std::size_t{8} << 20)) {
      text += R"({"name":"a text longer than fourteen bytes )" + std::to_string(text.size()) +
              R"(","list":[1,"two",{"three":[3]}]},)";
    }
    text += "null]";
    for (const bool keep_a_part : {false, true}) {
      const std::size_t mapped_before = mapped_slab_bytes();
      const char* storage = nullptr;
      Value kept;
      {
        auto document = parse(text);
        ASSERT_TRUE(document);
        ASSERT_GT(mapped_slab_bytes(), mapped_before) << "the text was read into a mapping";
        storage = document->pointer("/0/name")->as_string()->data();
        if (keep_a_part) kept = std::move(*document->pointer("/1000/name"));
      }
      EXPECT_EQ(is_mapped(storage), keep_a_part) << "a part kept: " << keep_a_part;
      kept = Value();
      EXPECT_FALSE(is_mapped(storage)) << "a part kept: " << keep_a_part;
      EXPECT_EQ(mapped_slab_bytes(), mapped_before);
    }
  }
#endif

}  // namespace
}  // namespace integrations::json::detail
