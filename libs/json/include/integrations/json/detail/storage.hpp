// How values, arrays and objects are held. Nothing here is for callers: json.hpp's inline
// code needs it, so it is installed, and the library's own code reaches the rest through
// `Access`, a friend of each class json.hpp declares. json.hpp includes this file after
// declaring `Kind`.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

namespace integrations::json::detail {

struct Access;  // defined by the library, in its sources

// An array's or object's elements sit in a block whose first word, just before the first
// element, holds their count in its low 55 bits. Bit 55 marks a block the reader found to own
// nothing beyond itself (no long text, array or object among its elements or keys), so tearing
// it down need not look at the elements. The library keeps the block's capacity in the top
// byte.
inline constexpr std::uint64_t kPlainElements = std::uint64_t{1} << 55;

inline std::uint64_t block_word(const void* elements) noexcept {
  std::uint64_t word = 0;
  std::memcpy(&word, static_cast<const unsigned char*>(elements) - sizeof word, sizeof word);
  return word;
}

inline void set_block_word(void* elements, std::uint64_t word) noexcept {
  std::memcpy(static_cast<unsigned char*>(elements) - sizeof word, &word, sizeof word);
}

inline std::size_t block_count(const void* elements) noexcept {
  if (elements == nullptr) return 0;
  return static_cast<std::size_t>(block_word(elements) & (kPlainElements - 1));
}

// The elements of an array (T = Value) or object (T = Member); null when there never was one.
// An element reached for change may come to own memory, so the plain-elements mark must go
// first. `for_change` is the only way to a changeable element, and every mutable accessor goes
// through it, so none can forget the mark.
template <class T>
class Elements {
 public:
  [[nodiscard]] const T* get() const noexcept { return data_; }
  [[nodiscard]] T* for_change() noexcept {
    if (data_ != nullptr) {
      const std::uint64_t word = block_word(data_);
      if ((word & kPlainElements) != 0) set_block_word(data_, word & ~kPlainElements);
    }
    return data_;
  }
  [[nodiscard]] std::size_t size() const noexcept { return block_count(data_); }
  // Takes `data` as the elements; the block held before is the caller's to free.
  void reset(T* data) noexcept { data_ = data; }

 private:
  T* data_ = nullptr;
};

// Sixteen bytes hold any value: the kind in byte 0; for numbers the number kind in byte 1 and
// the number in bytes 8-15; for a boolean byte 8. A text of up to 14 bytes sits in bytes 2-15
// with its length in byte 1; a longer one keeps its length in bytes 2-7 and a pointer to its
// copy (on the heap or in a reader's slab, as byte 1 says) in bytes 8-15. An array or object
// is an Array or Object object living in bytes 8-15; byte 1 marks a whole document just read,
// with the address of its first slab, shifted, in bytes 2-7.
//
// Value derives from this privately: its members are Value's private ones.
class ValueStorage {
 public:
  // The number kinds of byte 1.
  static constexpr unsigned char kUnsignedNumber = 0;
  static constexpr unsigned char kSignedNumber = 1;
  static constexpr unsigned char kFloatNumber = 2;
  // Byte 1 of a long text: where its copy is.
  static constexpr unsigned char kHeapText = 0xFF;
  static constexpr unsigned char kSlabText = 0xFE;  // in a reader's slab
  static constexpr std::size_t kInlineCapacity = 14;
  // Slabs are aligned to 32 KiB, so 48 bits hold any slab's address shifted by 15.
  static constexpr int kSlabAddressShift = 15;

  ValueStorage() noexcept : bytes_{} {}
  // Every kind's payload is relocatable: a move copies the bytes and leaves the source null.
  ValueStorage(ValueStorage&& from) noexcept { take_bytes(from); }
  ValueStorage& operator=(ValueStorage&& from) noexcept {
    if (this != &from) {
      destroy();
      take_bytes(from);
    }
    return *this;
  }
  ~ValueStorage() { destroy(); }

  [[nodiscard]] Kind held_kind() const noexcept { return static_cast<Kind>(bytes_[kKindByte]); }
  [[nodiscard]] unsigned char tag() const noexcept { return bytes_[kTagByte]; }
  // The kind and number kind bytes compared as one pair, in one load.
  [[nodiscard]] bool holds_number(unsigned char tag) const noexcept {
    const unsigned char wanted[2] = {static_cast<unsigned char>(Kind::Number), tag};
    return load<std::uint16_t>(kKindByte) == std::bit_cast<std::uint16_t>(wanted);
  }
  template <typename T>
  [[nodiscard]] T payload() const noexcept {
    return load<T>(kPayload);
  }

  void hold_bool(bool b) noexcept {
    set_kind(Kind::Bool);
    bytes_[kPayload] = b ? 1 : 0;
  }
  template <typename T>
  void hold_number(unsigned char tag, T number) noexcept {
    set_kind(Kind::Number);
    bytes_[kTagByte] = tag;
    store(kPayload, number);
  }
  // Stores `text` as it is; callers have made sure it is well-formed UTF-8. Short texts, most of
  // a document's keys and strings, are set inline, without a call to copy a few bytes.
  void hold_text(std::string_view text) {
    if (text.size() > kInlineCapacity) {
      hold_long_text(text);
      return;
    }
    bytes_[kTagByte] = static_cast<unsigned char>(text.size());
    copy_short(bytes_ + kInlineText, text);
    set_kind(Kind::String);
  }
  void hold_long_text(std::string_view text);
  // Takes `chars` (heap or slab storage, as `tag` says) as a long text's storage.
  void adopt_text(const char* chars, std::size_t length, unsigned char tag) noexcept {
    bytes_[kTagByte] = tag;
    store(2, static_cast<std::uint16_t>(std::uint64_t{length} >> 32));
    store(4, static_cast<std::uint32_t>(length));
    store(kPayload, chars);
    set_kind(Kind::String);
  }
  [[nodiscard]] std::string_view text() const noexcept {
    const unsigned char tag = bytes_[kTagByte];
    if (tag <= kInlineCapacity) {
      return std::string_view(reinterpret_cast<const char*>(bytes_ + kInlineText), tag);
    }
    const std::uint64_t length =
        std::uint64_t{load<std::uint16_t>(2)} << 32 | load<std::uint32_t>(4);
    return std::string_view(load<const char*>(kPayload), length);
  }

  // The Array or Object held, built in place by `hold_container`.
  template <class Container>
  [[nodiscard]] const Container& container() const noexcept {
    return *std::launder(reinterpret_cast<const Container*>(bytes_ + kPayload));
  }
  // Every way to change an array or object, or anything in it, passes here: a changed document
  // is no longer whole.
  template <class Container>
  [[nodiscard]] Container& container_for_change() noexcept {
    bytes_[kTagByte] = 0;
    return *std::launder(reinterpret_cast<Container*>(bytes_ + kPayload));
  }
  // Builds the Array or Object in place: moving one in would cost calls to the library.
  template <class Container, class... Args>
  Container& hold_container(Kind kind, Args&&... args) {
    auto* held = new (bytes_ + kPayload) Container(static_cast<Args&&>(args)...);
    set_kind(kind);
    return *held;
  }

  // For kinds that own no memory, the bytes are the whole value.
  void copy_bytes(const ValueStorage& from) noexcept {
    std::memcpy(bytes_, from.bytes_, sizeof bytes_);
  }
  // Only texts, arrays and objects own memory; the rest need no clean-up.
  void destroy() noexcept {
    if (held_kind() >= Kind::String) release();
    set_kind(Kind::Null);
  }
  void release() noexcept;  // see libs/json/src/json.cpp
  // Whether destroying the value frees anything: a long text, an array or an object.
  [[nodiscard]] bool owns_memory() const noexcept {
    return held_kind() > Kind::String ||
           (held_kind() == Kind::String && bytes_[kTagByte] > kInlineCapacity);
  }

  // A document just read, whose parts all sit in the slabs chained from `slabs` (the block of
  // its top array or object aside): tearing it down frees the slabs without walking the tree,
  // unless it was reached for change since.
  void mark_whole_document(unsigned char* slabs) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(slabs) >> kSlabAddressShift;
    bytes_[kTagByte] = kWholeDocument;
    store(2, static_cast<std::uint16_t>(address >> 32));
    store(4, static_cast<std::uint32_t>(address));
  }
  [[nodiscard]] bool is_whole_document() const noexcept {
    return bytes_[kTagByte] == kWholeDocument;
  }
  [[nodiscard]] unsigned char* document_slabs() const noexcept {
    const std::uintptr_t address =
        std::uintptr_t{load<std::uint16_t>(2)} << 32 | load<std::uint32_t>(4);
    return reinterpret_cast<unsigned char*>(address << kSlabAddressShift);
  }

 private:
  static constexpr std::size_t kKindByte = 0;
  static constexpr std::size_t kTagByte = 1;
  static_assert(kTagByte == kKindByte + 1, "holds_number reads the two as one pair");
  static constexpr std::size_t kInlineText = 2;
  static constexpr std::size_t kPayload = 8;
  static constexpr unsigned char kWholeDocument = 1;

  void set_kind(Kind kind) noexcept { bytes_[kKindByte] = static_cast<unsigned char>(kind); }
  template <typename T>
  [[nodiscard]] T load(std::size_t offset) const noexcept {
    T field;
    std::memcpy(&field, bytes_ + offset, sizeof field);
    return field;
  }
  template <typename T>
  void store(std::size_t offset, T field) noexcept {
    std::memcpy(bytes_ + offset, &field, sizeof field);
  }
  void take_bytes(ValueStorage& from) noexcept {
    std::memcpy(bytes_, from.bytes_, sizeof bytes_);
    from.set_kind(Kind::Null);
  }

  // Copies at most sixteen bytes with two fixed-size copies that may overlap, and never reads
  // past the text.
  static void copy_short(unsigned char* to, std::string_view text) noexcept {
    const std::size_t n = text.size();
    const char* from = text.data();
    if (n >= 8) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n != 0) {
      to[0] = static_cast<unsigned char>(from[0]);
      to[n / 2] = static_cast<unsigned char>(from[n / 2]);
      to[n - 1] = static_cast<unsigned char>(from[n - 1]);
    }
  }

  alignas(8) unsigned char bytes_[16];
};

}  // namespace integrations::json::detail
