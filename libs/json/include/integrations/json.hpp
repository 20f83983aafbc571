// The dynamic JSON value: reader, writers, JSON Pointer lookup, typed views and typed mapping
// between values and plain records.
//
// Behaviour choices of the reader:
// - The text holds exactly one value, with optional space, tab, line feed or carriage return
//   around it; anything else after the value is "trailing characters".
// - Arrays and objects nest at most 127 levels deep ("recursion limit exceeded").
// - Text must be UTF-8: a string holding invalid UTF-8 is refused, so no value ever holds it.
//   Escaped surrogates must pair up; a lone trailing surrogate is refused too.
// - An object that names a key twice keeps the value that comes last.
// - Integers without fraction or exponent are unsigned when non-negative and at most 2^64-1,
//   signed when negative and at least -2^63; every other number (minus zero included) is a
//   64-bit float, and a float that is not finite is "number out of range".
// - An error is a message with the line and column of the byte where it was found.
//
// Objects keep their members in ascending byte-wise key order, whatever the input order, and
// are written in that order. Writing never fails. Texts given to a value are made well-formed
// UTF-8 (each stray byte becomes U+FFFD), so every value writes text that reads back. Two values
// are equal when they are of one kind with equal content; numbers compare by how they are held,
// so 1 and 1.0, or 0.0 and -0.0, differ, as their texts do.
//
// Values read from one text share that text's storage slabs (32 KiB each) without sharing
// ownership: each value still owns its parts, and a slab is freed with the last part in it.
// A small part kept long after its document is gone may keep its slab alive. A document torn
// down as it was read, with nothing reached for change or taken out, frees its slabs without
// walking its tree. On Linux a text of 1 MiB or more has its slabs, and its parts too large for
// a slab, mapped apart from the heap, in 2 MiB pages where the system offers them; a slab freed
// there gives its pages back at once. The mapping goes with the last part in it, except that
// the last one to go, if at most 32 MiB, is kept for the next such reading.
//
// On Linux the writers have a second thread fault in the pages of output of 16 MiB or more
// ahead of the writing.
//
// Copying, comparing, writing and destroying walk a value recursively. Text read here nests at
// most 127 levels; a value built in code tens of thousands of levels deep can exhaust the stack.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace integrations::json {

class Value;
class Member;

namespace detail {
  class SlabReleases;

  // An array's or object's elements sit in a block whose first word, just before the first
  // element, holds their count in its low 55 bits. Bit 55 marks a block the reader found to
  // own nothing beyond itself (no long text, array or object among its elements or keys), so
  // tearing it down need not look at the elements; every way of reaching an element for change
  // clears the mark first.
  inline constexpr std::uint64_t kPlainElements = std::uint64_t{1} << 55;

  inline std::uint64_t block_word(const void* elements) noexcept {
    std::uint64_t word = 0;
    std::memcpy(&word, static_cast<const unsigned char*>(elements) - sizeof word, sizeof word);
    return word;
  }

  inline std::size_t block_count(const void* elements) noexcept {
    if (elements == nullptr) return 0;
    return static_cast<std::size_t>(block_word(elements) & (kPlainElements - 1));
  }

  inline void forget_plain_elements(void* elements) noexcept {
    if (elements == nullptr) return;
    const std::uint64_t word = block_word(elements);
    if ((word & kPlainElements) == 0) return;
    const std::uint64_t cleared = word & ~kPlainElements;
    std::memcpy(static_cast<unsigned char*>(elements) - sizeof cleared, &cleared, sizeof cleared);
  }
}  // namespace detail

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// An ordered list of values, stored contiguously.
class Array {
 public:
  Array() noexcept = default;
  Array(const Array& other);
  Array(Array&& other) noexcept;
  Array& operator=(const Array& other);
  Array& operator=(Array&& other) noexcept;
  ~Array();

  [[nodiscard]] std::size_t size() const noexcept { return detail::block_count(data_); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  // Precondition: index < size().
  const Value& operator[](std::size_t index) const noexcept;
  Value& operator[](std::size_t index) noexcept;
  const Value* begin() const noexcept { return data_; }
  const Value* end() const noexcept;
  Value* begin() noexcept {
    detail::forget_plain_elements(data_);
    return data_;
  }
  Value* end() noexcept;

  void reserve(std::size_t capacity);
  Value& push_back(Value value);

  friend bool operator==(const Array& a, const Array& b) noexcept;

 private:
  void release() noexcept;
  void release(detail::SlabReleases& releases) const noexcept;

  friend class Parser;
  friend class Value;
  // The elements, in a heap block that also records their count and capacity; null when the
  // array never held an element.
  Value* data_ = nullptr;
};

// Members sorted by key in ascending byte-wise order; keys are unique.
class Object {
 public:
  Object() noexcept = default;
  Object(const Object& other);
  Object(Object&& other) noexcept;
  Object& operator=(const Object& other);
  Object& operator=(Object&& other) noexcept;
  ~Object();

  [[nodiscard]] std::size_t size() const noexcept { return detail::block_count(data_); }
  [[nodiscard]] bool empty() const noexcept { return size() == 0; }
  const Member* begin() const noexcept { return data_; }
  const Member* end() const noexcept;

  // The member whose key equals `key` byte for byte, else nullptr.
  [[nodiscard]] const Value* find(std::string_view key) const noexcept;
  [[nodiscard]] Value* find(std::string_view key) noexcept;
  // Inserts the member, or replaces the value of the member with that key. Finding the key
  // takes log n comparisons; a new key then moves every member after its place, so n inserts
  // in random order move about n^2/4 members. Build large objects with ObjectBuilder.
  Value& insert_or_assign(std::string_view key, Value value);

  friend bool operator==(const Object& a, const Object& b) noexcept;

 private:
  void release() noexcept;
  void release(detail::SlabReleases& releases) const noexcept;

  // The members, in a heap block like an array's.
  Member* data_ = nullptr;
  friend class Parser;
  friend class ObjectBuilder;
  friend class Value;
};

class Value {
 public:
  // Null.
  Value() noexcept : bytes_{} {}
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept : bytes_{} {
    set_kind(Kind::Bool);
    bytes_[kPayload] = b ? 1 : 0;
  }
  // Integers: unsigned when 0 or more, signed when negative.
  template <std::integral I>
  requires(!std::same_as<I, bool>) Value(I number)
  noexcept : bytes_{} {
    if constexpr (std::is_signed_v<I>) {
      if (number < 0) {
        init_signed(number);
        return;
      }
    }
    init_unsigned(static_cast<std::uint64_t>(number));
  }
  // A float that is not finite becomes null: a value never holds one.
  Value(double number) noexcept : bytes_{} {
    if (!std::isfinite(number)) return;  // stays null
    set_kind(Kind::Number);
    bytes_[kTagByte] = kFloatNumber;
    store(kPayload, number);
  }
  Value(std::string_view text);
  Value(const char* text) : Value(std::string_view(text)) {}
  Value(const std::string& text) : Value(std::string_view(text)) {}
  Value(Array array) noexcept;
  Value(Object object) noexcept;

  Value(const Value& other);
  // Every kind's payload is relocatable: a move copies the bytes and the source forgets them.
  Value(Value&& other) noexcept {
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    other.set_kind(Kind::Null);
  }
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept {
    if (this != &other) {
      destroy();
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      other.set_kind(Kind::Null);
    }
    return *this;
  }
  ~Value() { destroy(); }

  [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(bytes_[kKindByte]); }
  [[nodiscard]] bool is_null() const noexcept { return kind() == Kind::Null; }
  [[nodiscard]] bool is_number() const noexcept { return kind() == Kind::Number; }

  // Typed views; none converts between kinds. Inline, since walks read them per element.
  [[nodiscard]] std::optional<bool> as_bool() const noexcept {
    if (kind() != Kind::Bool) return std::nullopt;
    return bytes_[kPayload] != 0;
  }
  // Only a number held as unsigned.
  [[nodiscard]] std::optional<std::uint64_t> as_u64() const noexcept {
    if (!holds_number(kUnsignedNumber)) return std::nullopt;
    return load<std::uint64_t>(kPayload);
  }
  // A number held as signed, or held as unsigned up to 2^63-1.
  [[nodiscard]] std::optional<std::int64_t> as_i64() const noexcept {
    if (holds_number(kSignedNumber)) return load<std::int64_t>(kPayload);
    const auto number = load<std::uint64_t>(kPayload);
    if (holds_number(kUnsignedNumber) && number <= std::uint64_t{INT64_MAX}) {
      return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
  }
  // Only a number held as a float (1.0, 1e2, -0, integers beyond the 64-bit ranges).
  [[nodiscard]] std::optional<double> as_float() const noexcept {
    if (!holds_number(kFloatNumber)) return std::nullopt;
    return load<double>(kPayload);
  }
  // Refers into the value; valid while the value lives and is not changed.
  [[nodiscard]] std::optional<std::string_view> as_string() const noexcept {
    if (kind() != Kind::String) return std::nullopt;
    return text();
  }
  [[nodiscard]] const Array* as_array() const noexcept {
    return kind() == Kind::Array ? &array() : nullptr;
  }
  [[nodiscard]] Array* as_array() noexcept { return kind() == Kind::Array ? &array() : nullptr; }
  [[nodiscard]] const Object* as_object() const noexcept {
    return kind() == Kind::Object ? &object() : nullptr;
  }
  [[nodiscard]] Object* as_object() noexcept {
    return kind() == Kind::Object ? &object() : nullptr;
  }

  // Member by key: absent on every kind but object.
  [[nodiscard]] const Value* find(std::string_view key) const noexcept;
  // Member by key, or null when absent.
  const Value& operator[](std::string_view key) const noexcept;
  const Value& operator[](const char* key) const noexcept { return (*this)[std::string_view(key)]; }
  // Element by index, or null when absent.
  const Value& operator[](std::size_t index) const noexcept;

  // RFC 6901 lookup; refers into the value, nothing is copied.
  [[nodiscard]] const Value* pointer(std::string_view path) const noexcept;
  [[nodiscard]] Value* pointer(std::string_view path) noexcept;

  // Inserts or replaces a member. A null value first becomes an empty object; so does a value
  // of any other kind but object, which is meant for null or an object. Costs what
  // Object::insert_or_assign costs.
  Value& set(std::string_view key, Value value);

  friend bool operator==(const Value& a, const Value& b) noexcept;
  // Equal only to a text with the same bytes.
  friend bool operator==(const Value& v, std::string_view text) noexcept;
  friend bool operator==(const Value& v, const char* text) noexcept {
    return v == std::string_view(text);
  }
  // Equal only when the signed view is present and equal.
  template <std::integral I>
  requires(!std::same_as<I, bool>) friend bool operator==(const Value& v, I number) noexcept {
    const auto own = v.as_i64();
    if (!own) return false;
    if constexpr (std::is_unsigned_v<I>) {
      return *own >= 0 && static_cast<std::uint64_t>(*own) == number;
    } else {
      return *own == number;
    }
  }

 private:
  void init_unsigned(std::uint64_t number) noexcept {
    set_kind(Kind::Number);
    bytes_[kTagByte] = kUnsignedNumber;
    store(kPayload, number);
  }
  void init_signed(std::int64_t number) noexcept {
    set_kind(Kind::Number);
    bytes_[kTagByte] = kSignedNumber;
    store(kPayload, number);
  }
  // Stores `text` as it is; callers have made sure it is well-formed UTF-8. Short texts, most of
  // a document's keys and strings, are set inline, without a call to copy a few bytes.
  void init_string(std::string_view text) {
    if (text.size() > kInlineCapacity) {
      init_long_string(text);
      return;
    }
    bytes_[kTagByte] = static_cast<unsigned char>(text.size());
    copy_short(bytes_ + kInlineText, text);
    set_kind(Kind::String);
  }
  void init_long_string(std::string_view text);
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
  // Takes `chars` (heap or slab storage, as `tag` says) as a long text's storage.
  void adopt_text(const char* chars, std::size_t length, unsigned char tag) noexcept {
    bytes_[kTagByte] = tag;
    store(2, static_cast<std::uint16_t>(std::uint64_t{length} >> 32));
    store(4, static_cast<std::uint32_t>(length));
    store(kPayload, chars);
    set_kind(Kind::String);
  }
  // Only texts, arrays and objects own memory; the rest need no clean-up.
  void destroy() noexcept {
    if (kind() >= Kind::String) release();
    set_kind(Kind::Null);
  }
  void release() noexcept;
  // Whether destroying the value frees anything: a long text, an array or an object.
  [[nodiscard]] bool owns_memory() const noexcept {
    return kind() > Kind::String || (kind() == Kind::String && bytes_[kTagByte] > kInlineCapacity);
  }
  // Tearing down a whole tree passes one batch of slab releases along and only reads the tree.
  void release_parts(detail::SlabReleases& releases) const noexcept;
  void release_whole_document() const noexcept;
  // A document just read, whose parts all sit in the slabs chained from `slabs` (the block of
  // its top array or object aside): tearing it down frees the slabs without walking the tree,
  // unless it was reached for change since.
  void mark_whole_document(unsigned char* slabs) noexcept {
    const auto address = reinterpret_cast<std::uintptr_t>(slabs) >> kSlabAddressShift;
    bytes_[kTagByte] = kWholeDocument;
    store(2, static_cast<std::uint16_t>(address >> 32));
    store(4, static_cast<std::uint32_t>(address));
  }
  [[nodiscard]] unsigned char* document_slabs() const noexcept {
    const std::uintptr_t address =
        std::uintptr_t{load<std::uint16_t>(2)} << 32 | load<std::uint32_t>(4);
    return reinterpret_cast<unsigned char*>(address << kSlabAddressShift);
  }
  void set_kind(Kind kind) noexcept { bytes_[kKindByte] = static_cast<unsigned char>(kind); }
  // The kind and number kind bytes compared as one pair, in one load.
  [[nodiscard]] bool holds_number(unsigned char tag) const noexcept {
    const unsigned char wanted[2] = {static_cast<unsigned char>(Kind::Number), tag};
    return load<std::uint16_t>(kKindByte) == std::bit_cast<std::uint16_t>(wanted);
  }
  [[nodiscard]] std::string_view text() const noexcept;
  [[nodiscard]] const Array& array() const noexcept {
    return *std::launder(reinterpret_cast<const Array*>(bytes_ + kPayload));
  }
  // Every way to change an array or object, or anything in it, passes here.
  [[nodiscard]] Array& array() noexcept {
    bytes_[kTagByte] = 0;
    return *std::launder(reinterpret_cast<Array*>(bytes_ + kPayload));
  }
  [[nodiscard]] const Object& object() const noexcept {
    return *std::launder(reinterpret_cast<const Object*>(bytes_ + kPayload));
  }
  [[nodiscard]] Object& object() noexcept {
    bytes_[kTagByte] = 0;
    return *std::launder(reinterpret_cast<Object*>(bytes_ + kPayload));
  }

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

  friend class Parser;
  friend class Writer;
  friend class Member;
  friend class Array;
  friend class Object;

  // Sixteen bytes hold any value: the kind in byte 0; for numbers the number kind in byte 1
  // and the number in bytes 8-15; for a boolean byte 8. A text of up to 14 bytes sits in
  // bytes 2-15 with its length in byte 1; a longer one keeps its length in bytes 2-7 and a
  // pointer to its copy (on the heap or in a slab, as byte 1 says) in bytes 8-15. An array or
  // object is an Array or Object object living in bytes 8-15; byte 1 marks a whole document
  // just read, with the address of its first slab, shifted, in bytes 2-7. Moving a value copies
  // the bytes and leaves the source null.
  static constexpr unsigned char kUnsignedNumber = 0;
  static constexpr unsigned char kSignedNumber = 1;
  static constexpr unsigned char kFloatNumber = 2;
  static constexpr std::size_t kKindByte = 0;
  static constexpr std::size_t kTagByte = 1;
  static_assert(kTagByte == kKindByte + 1, "holds_number reads the two as one pair");
  static constexpr std::size_t kInlineText = 2;
  static constexpr std::size_t kInlineCapacity = 14;
  static constexpr std::size_t kPayload = 8;
  static constexpr unsigned char kHeapText = 0xFF;
  static constexpr unsigned char kSlabText = 0xFE;  // in a reader's slab
  static constexpr unsigned char kWholeDocument = 1;
  // Slabs are aligned to 32 KiB, so 48 bits hold any slab's address shifted by 15.
  static constexpr int kSlabAddressShift = 15;
  alignas(8) unsigned char bytes_[16];
};

class Member {
 public:
  Member(std::string_view key, Value value);
  [[nodiscard]] std::string_view key() const noexcept { return key_.text(); }
  [[nodiscard]] const Value& value() const noexcept { return value_; }
  [[nodiscard]] Value& value() noexcept { return value_; }

 private:
  // For the reader, whose keys are text values already checked.
  Member(Value&& key, Value&& value) noexcept : key_(std::move(key)), value_(std::move(value)) {}

  Value key_;
  Value value_;
  friend class Object;
  friend class Parser;
  friend class ObjectBuilder;
};

// Builds an object at the reader's cost: `add` appends in constant time (amortised) and `build`
// sorts once, n log n for n members. Of members added under one key the last one is kept, as
// the reader keeps the last of a repeated key.
class ObjectBuilder {
 public:
  ObjectBuilder() = default;
  // Room for `members` members, so adding that many never reallocates.
  explicit ObjectBuilder(std::size_t members) { pairs_.reserve(2 * members); }

  // The key is made well-formed UTF-8, as every text given to a value is.
  ObjectBuilder& add(std::string_view key, Value value);
  // The object of every member added so far; the builder is empty afterwards.
  [[nodiscard]] Object build();

 private:
  std::vector<Value> pairs_;  // key, value, key, value... in the order added
};

// Compact text: no white space at all.
[[nodiscard]] std::string to_compact(const Value& value);
// Pretty text: two spaces per level, no line feed at the end.
[[nodiscard]] std::string to_pretty(const Value& value);
// The text of a finite float as the writers write it: 1.0, 0.00001, 1e+16, 1.5e-7, -0.0.
[[nodiscard]] std::string float_text(double number);
// Text in double quotes as messages and debug texts show it: a backslash before each double
// quote and backslash; line feed, carriage return and tab as \n, \r and \t; other control
// characters as \u{XX}.
[[nodiscard]] std::string debug_quoted(std::string_view text);

struct ParseError {
  std::string message;     // the reader's message, e.g. "expected value"
  std::size_t line = 1;    // 1-based
  std::size_t column = 0;  // bytes from the line's start up to and including the faulty byte
  std::size_t offset = 0;  // byte offset of the fault in the text

  // "<message> at line <line> column <column>"
  [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text);

// ---- inline internals ----

inline const Value& Array::operator[](std::size_t index) const noexcept {
  return data_[index];
}
inline Value& Array::operator[](std::size_t index) noexcept {
  detail::forget_plain_elements(data_);
  return data_[index];
}
inline const Value* Array::end() const noexcept {
  return data_ + size();
}
inline Value* Array::end() noexcept {
  detail::forget_plain_elements(data_);
  return data_ + size();
}
inline const Member* Object::end() const noexcept {
  return data_ + size();
}

inline std::string_view Value::text() const noexcept {
  const unsigned char tag = bytes_[kTagByte];
  if (tag <= kInlineCapacity) {
    return std::string_view(reinterpret_cast<const char*>(bytes_ + kInlineText), tag);
  }
  const std::uint64_t length = std::uint64_t{load<std::uint16_t>(2)} << 32 | load<std::uint32_t>(4);
  return std::string_view(load<const char*>(kPayload), length);
}

// ---- Typed mapping between values and plain records ------------------------------------------
//
// A record is described once, by a `Schema`: its name and its fields in declaration order, each
// field a JSON key and the record member it fills. The member's type settles the field's kind:
//   std::uint32_t               required; an integer from 0 to 4294967295
//   std::string                 required; a JSON string
//   std::optional<std::string>  optional; null, a missing key or, for a field marked
//                               `absent_when_array_ends`, a missing trailing array element means
//                               absent
//   std::vector<Nested>         required; an array whose elements map onto Nested (`list_of`)
//
// Reading takes an object (members visited in the object's own byte-wise key order; unknown keys
// skipped; missing required fields reported after every member was read) or an array (elements
// by position in declaration order). The first fault ends the mapping with one message in one of
// four forms: "missing field `k`", "invalid type: <found>, expected <e>", "invalid value: <found>,
// expected <e>" or "invalid length <n>, expected <e>". Messages carry no path: a fault in a nested
// record reads the same wherever the record sits.
//
// Writing gives an object holding every field, an absent optional text as null.
//
// Work is linear in the size of the value: each member is matched against a table of a handful
// of fields, and nesting is as deep as the records, not as the input.

// A list of nested records; `list_of` makes one, so the nested record's type and table stay out
// of the containing record's field type.
template <class Record>
struct ListSlot {
  std::expected<void, std::string> (*read)(const Value& value, Record& record);
  Value (*write)(const Record& record);
};

template <class Record>
using Slot = std::variant<std::uint32_t Record::*, std::string Record::*,
                          std::optional<std::string> Record::*, ListSlot<Record>>;

template <class Record>
struct Field {
  std::string_view key;
  Slot<Record> slot;
  // The array form may end before this field (and every field after it must allow the same).
  bool absent_when_array_ends = false;
};

template <class Record>
struct Schema {
  std::string_view name;  // the record's type name, as messages show it
  std::span<const Field<Record>> fields;
};

// The record that `value` holds in the object or the array form, or the first fault's message.
template <class Record>
[[nodiscard]] std::expected<Record, std::string> read_record(const Value& value,
                                                             const Schema<Record>& schema);
// An object with one member per field, whatever the field holds.
template <class Record>
[[nodiscard]] Value write_record(const Record& record, const Schema<Record>& schema);

namespace mapping_detail {
  // Messages and scalar readers shared by every record; the templates below call them.

  // How a found value is named in messages: null, boolean `true`, integer `-1`, floating point
  // `1.5`, string "text" (quoted for debugging), sequence or map.
  [[nodiscard]] std::string describe_found(const Value& found);

  [[nodiscard]] std::string missing_field(std::string_view key);
  [[nodiscard]] std::string invalid_type(const Value& found, std::string_view expected);
  [[nodiscard]] std::string invalid_length(std::size_t length, std::string_view expected);

  [[nodiscard]] std::expected<std::uint32_t, std::string> read_u32(const Value& value);
  [[nodiscard]] std::expected<std::string, std::string> read_text(const Value& value);
  [[nodiscard]] std::expected<std::optional<std::string>, std::string> read_optional_text(
      const Value& value);

  // What a record's messages say was expected: "struct <name>".
  template <class Record>
  std::string struct_expectation(const Schema<Record>& schema) {
    return "struct " + std::string(schema.name);
  }

  template <class MemberPointer>
  struct MemberOf;
  template <class Class, class Member>
  struct MemberOf<Member Class::*> {
    using type = Class;
  };

  template <class Nested>
  std::expected<std::vector<Nested>, std::string> read_list(const Value& value,
                                                            const Schema<Nested>& schema) {
    const Array* elements = value.as_array();
    if (elements == nullptr) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<Nested> records;
    records.reserve(elements->size());
    for (const Value& element : *elements) {
      auto record = read_record(element, schema);
      if (!record) return std::unexpected(std::move(record.error()));
      records.push_back(std::move(*record));
    }
    return records;
  }

  template <class Nested>
  Value write_list(const std::vector<Nested>& records, const Schema<Nested>& schema) {
    Array elements;
    elements.reserve(records.size());
    for (const Nested& record : records) elements.push_back(write_record(record, schema));
    return Value(std::move(elements));
  }

  template <class Record>
  bool is_required(const Field<Record>& field) {
    return !std::holds_alternative<std::optional<std::string> Record::*>(field.slot);
  }

  // Assigns the member only when the value reads, so a failed field leaves nothing half-set.
  template <class Record, class Member, class Read>
  std::expected<void, std::string> assign(Member Record::*member, Record& record, Read read,
                                          const Value& value) {
    auto read_value = read(value);
    if (!read_value) return std::unexpected(std::move(read_value.error()));
    record.*member = std::move(*read_value);
    return {};
  }

  template <class Record>
  std::expected<void, std::string> read_field(const Field<Record>& field, const Value& value,
                                              Record& record) {
    return std::visit(
        [&](auto slot) -> std::expected<void, std::string> {
          using SlotType = decltype(slot);
          if constexpr (std::is_same_v<SlotType, ListSlot<Record>>) {
            return slot.read(value, record);
          } else if constexpr (std::is_same_v<SlotType, std::uint32_t Record::*>) {
            return assign(slot, record, read_u32, value);
          } else if constexpr (std::is_same_v<SlotType, std::string Record::*>) {
            return assign(slot, record, read_text, value);
          } else {
            return assign(slot, record, read_optional_text, value);
          }
        },
        field.slot);
  }

  template <class Record>
  Value write_field(const Field<Record>& field, const Record& record) {
    return std::visit(
        [&](auto slot) -> Value {
          using SlotType = decltype(slot);
          if constexpr (std::is_same_v<SlotType, ListSlot<Record>>) {
            return slot.write(record);
          } else if constexpr (std::is_same_v<SlotType, std::optional<std::string> Record::*>) {
            const auto& text = record.*slot;
            return text ? Value(*text) : Value();
          } else {
            return Value(record.*slot);
          }
        },
        field.slot);
  }

  // Keys are compared byte for byte, letter case included.
  template <class Record>
  std::optional<std::size_t> field_index(const Schema<Record>& schema, std::string_view key) {
    for (std::size_t index = 0; index < schema.fields.size(); ++index) {
      if (schema.fields[index].key == key) return index;
    }
    return std::nullopt;
  }

  template <class Record>
  std::expected<Record, std::string> read_object(const Object& object,
                                                 const Schema<Record>& schema) {
    Record record{};
    std::vector<bool> filled(schema.fields.size(), false);
    for (const Member& member : object) {
      const auto index = field_index(schema, member.key());
      if (!index) continue;
      auto status = read_field(schema.fields[*index], member.value(), record);
      if (!status) return std::unexpected(std::move(status.error()));
      filled[*index] = true;
    }
    // Member faults come first; only then is a missing key a fault. Optional texts that no
    // member filled are already absent in the fresh record.
    for (std::size_t index = 0; index < schema.fields.size(); ++index) {
      if (!filled[index] && is_required(schema.fields[index])) {
        return std::unexpected(missing_field(schema.fields[index].key));
      }
    }
    return record;
  }

  template <class Record>
  bool may_end_at(const Schema<Record>& schema, std::size_t length) {
    for (std::size_t index = length; index < schema.fields.size(); ++index) {
      if (!schema.fields[index].absent_when_array_ends) return false;
    }
    return true;
  }

  template <class Record>
  std::expected<Record, std::string> read_array(const Array& elements,
                                                const Schema<Record>& schema) {
    Record record{};
    const std::size_t field_count = schema.fields.size();
    for (std::size_t index = 0; index < elements.size() && index < field_count; ++index) {
      auto status = read_field(schema.fields[index], elements[index], record);
      if (!status) return std::unexpected(std::move(status.error()));
    }
    if (elements.size() < field_count && !may_end_at(schema, elements.size())) {
      return std::unexpected(invalid_length(
          elements.size(),
          struct_expectation(schema) + " with " + std::to_string(field_count) + " elements"));
    }
    if (elements.size() > field_count) {
      return std::unexpected(invalid_length(elements.size(), "fewer elements in array"));
    }
    return record;
  }
}  // namespace mapping_detail

// The field slot for a list of nested records held in `Member`, each read and written by
// `NestedSchema`.
template <auto Member, const auto& NestedSchema>
constexpr auto list_of() {
  using Record = typename mapping_detail::MemberOf<decltype(Member)>::type;
  return ListSlot<Record>{
      [](const Value& value, Record& record) -> std::expected<void, std::string> {
        auto records = mapping_detail::read_list(value, NestedSchema);
        if (!records) return std::unexpected(std::move(records.error()));
        record.*Member = std::move(*records);
        return {};
      },
      [](const Record& record) {
        return mapping_detail::write_list(record.*Member, NestedSchema);
      }};
}

template <class Record>
std::expected<Record, std::string> read_record(const Value& value, const Schema<Record>& schema) {
  if (const Object* object = value.as_object()) return mapping_detail::read_object(*object, schema);
  if (const Array* elements = value.as_array())
    return mapping_detail::read_array(*elements, schema);
  return std::unexpected(
      mapping_detail::invalid_type(value, mapping_detail::struct_expectation(schema)));
}

template <class Record>
Value write_record(const Record& record, const Schema<Record>& schema) {
  ObjectBuilder object(schema.fields.size());
  for (const Field<Record>& field : schema.fields) {
    object.add(field.key, mapping_detail::write_field(field, record));
  }
  return Value(object.build());
}

}  // namespace integrations::json
