#include "integrations/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "block.hpp"
#include "member_order.hpp"
#include "slab.hpp"
#include "utf8.hpp"

namespace integrations::json {

namespace {

  using ValueBlock = detail::Block<Value>;
  using MemberBlock = detail::Block<Member>;

  const Member* lower_bound_key(const Member* begin, const Member* end,
                                std::string_view key) noexcept {
    return std::lower_bound(begin, end, key, [](const Member& member, std::string_view wanted) {
      return member.key() < wanted;
    });
  }

  // A pointer token names an array element only as a plain decimal without sign or leading
  // zero; anything else (including an index too large to hold) finds nothing.
  std::optional<std::size_t> array_index(std::string_view token) noexcept {
    if (token.empty() || (token.size() > 1 && token[0] == '0')) return std::nullopt;
    std::size_t index = 0;
    for (const char c : token) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::size_t>(c - '0');
      if (index > (std::numeric_limits<std::size_t>::max() - digit) / 10) return std::nullopt;
      index = index * 10 + digit;
    }
    return index;
  }

  // "~1" stands for "/" and "~0" for "~"; decoding left to right gives what replacing every
  // "~1" before every "~0" gives, so "~01" names the key "~1". Any other "~" stays as it is.
  std::string unescape_token(std::string_view token) {
    std::string key;
    key.reserve(token.size());
    for (std::size_t i = 0; i < token.size(); ++i) {
      const char next = i + 1 < token.size() ? token[i + 1] : '\0';
      if (token[i] == '~' && (next == '0' || next == '1')) {
        key += next == '1' ? '/' : '~';
        ++i;
      } else {
        key += token[i];
      }
    }
    return key;
  }

  // Through the mutable accessors when `V` is mutable, so the containers on the way learn that
  // an element may change.
  template <class V>
  V* step(V& current, std::string_view token) {
    if (auto* object = current.as_object()) {
      if (token.find('~') == std::string_view::npos) return object->find(token);
      return object->find(unescape_token(token));
    }
    if (auto* array = current.as_array()) {
      const auto index = array_index(token);
      if (!index || *index >= array->size()) return nullptr;
      return &(*array)[*index];
    }
    return nullptr;
  }

  template <class V>
  V* follow(V& root, std::string_view path) {
    if (path.empty()) return &root;
    if (path.front() != '/') return nullptr;
    V* current = &root;
    std::size_t start = 1;
    while (current != nullptr) {
      const std::size_t slash = path.find('/', start);
      const std::size_t length = slash == std::string_view::npos ? slash : slash - start;
      current = step(*current, path.substr(start, length));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return current;
  }

  const Value& null_value() noexcept {
    static const Value null;
    return null;
  }

  // Floats compare by their bits: minus zero and zero write different texts, so they are
  // different values.
  bool same_float(double a, double b) noexcept {
    std::uint64_t a_bits = 0;
    std::uint64_t b_bits = 0;
    std::memcpy(&a_bits, &a, sizeof a);
    std::memcpy(&b_bits, &b, sizeof b);
    return a_bits == b_bits;
  }

}  // namespace

// ---- Array ----

Array::Array(const Array& other) : data_(ValueBlock::copy(other.data_)) {}
Array::Array(Array&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

Array& Array::operator=(const Array& other) {
  if (this != &other) *this = Array(other);
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

Array::~Array() {
  release();
}

void Array::release() noexcept {
  detail::SlabReleases releases;
  release(releases);
  data_ = nullptr;
}

// The elements' parts are released and the block goes as a whole; nothing is written into the
// elements, which die with it, so tearing down a large tree only reads it.
void Array::release(detail::SlabReleases& releases) const noexcept {
  if (!ValueBlock::has_plain_elements(data_)) {
    const std::size_t count = size();
    for (std::size_t i = 0; i < count; ++i) data_[i].release_parts(releases);
  }
  ValueBlock::free(data_, releases);
}

void Array::reserve(std::size_t capacity) {
  if (capacity > ValueBlock::capacity(data_)) data_ = ValueBlock::regrow(data_, capacity);
}

Value& Array::push_back(Value value) {
  const std::size_t count = size();
  if (count == ValueBlock::capacity(data_)) data_ = ValueBlock::regrow(data_, count + 1);
  Value* slot = new (data_ + count) Value(std::move(value));
  ValueBlock::set_count(data_, count + 1);
  return *slot;
}

bool operator==(const Array& a, const Array& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- Member ----

Member::Member(std::string_view key, Value value) : key_(key), value_(std::move(value)) {}

// ---- Object ----

Object::Object(const Object& other) : data_(MemberBlock::copy(other.data_)) {}
Object::Object(Object&& other) noexcept : data_(std::exchange(other.data_, nullptr)) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
  }
  return *this;
}

Object::~Object() {
  release();
}

void Object::release() noexcept {
  detail::SlabReleases releases;
  release(releases);
  data_ = nullptr;
}

void Object::release(detail::SlabReleases& releases) const noexcept {
  if (!MemberBlock::has_plain_elements(data_)) {
    const std::size_t count = size();
    for (std::size_t i = 0; i < count; ++i) {
      data_[i].key_.release_parts(releases);
      data_[i].value_.release_parts(releases);
    }
  }
  MemberBlock::free(data_, releases);
}

const Value* Object::find(std::string_view key) const noexcept {
  const Member* found = lower_bound_key(begin(), end(), key);
  return found != end() && found->key() == key ? &found->value() : nullptr;
}

Value* Object::find(std::string_view key) noexcept {
  detail::forget_plain_elements(data_);
  return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Object::insert_or_assign(std::string_view key, Value value) {
  Member member(key, std::move(value));
  const std::size_t count = size();
  const auto at = static_cast<std::size_t>(lower_bound_key(begin(), end(), member.key()) - data_);
  if (at < count && data_[at].key() == member.key()) {
    detail::forget_plain_elements(data_);
    data_[at].value_ = std::move(member.value_);
    return data_[at].value_;
  }
  if (count == MemberBlock::capacity(data_)) data_ = MemberBlock::regrow(data_, count + 1);
  // Open a gap at `at` by moving the tail one slot to the right.
  new (data_ + count) Member(std::move(member));
  std::rotate(data_ + at, data_ + count, data_ + count + 1);
  MemberBlock::set_count(data_, count + 1);
  return data_[at].value_;
}

// ---- ObjectBuilder ----

// Keys sit at even places: the room for a whole pair is made before either moves in, and
// moving a value cannot fail, so a failed add leaves the builder as it was.
ObjectBuilder& ObjectBuilder::add(std::string_view key, Value value) {
  Value key_text(key);
  if (pairs_.capacity() - pairs_.size() < 2) {
    pairs_.reserve(std::max(2 * pairs_.capacity(), pairs_.size() + 2));
  }
  pairs_.push_back(std::move(key_text));
  pairs_.push_back(std::move(value));
  return *this;
}

Object ObjectBuilder::build() {
  Object object;
  const std::size_t count = pairs_.size() / 2;
  if (count != 0) {
    std::vector<detail::SortEntry> order;
    const std::size_t kept = detail::order_members(pairs_.data(), count, order);
    object.data_ = MemberBlock::allocate_exact(kept);
    for (std::size_t i = 0; i < kept; ++i) {
      const std::size_t index = order[i].index;
      new (object.data_ + i) Member(std::move(pairs_[2 * index]), std::move(pairs_[2 * index + 1]));
    }
  }
  pairs_.clear();  // the members that lost to a later one with their key
  return object;
}

bool operator==(const Object& a, const Object& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Member& x, const Member& y) {
    return x.key() == y.key() && x.value() == y.value();
  });
}

// ---- Value ----

Value::Value(std::string_view text) : bytes_{} {
  if (detail::is_valid_utf8(text)) {
    init_string(text);
  } else {
    init_string(detail::repair_utf8(text));
  }
}

Value::Value(Array array) noexcept : bytes_{} {
  set_kind(Kind::Array);
  new (bytes_ + kPayload) Array(std::move(array));
}

Value::Value(Object object) noexcept : bytes_{} {
  set_kind(Kind::Object);
  new (bytes_ + kPayload) Object(std::move(object));
}

// Hot: readings run it for their long texts that stay on the heap (see reader.cpp).
[[gnu::hot]] void Value::init_long_string(std::string_view text) {
  char* chars = static_cast<char*>(::operator new(text.size()));
  std::memcpy(chars, text.data(), text.size());
  adopt_text(chars, text.size(), kHeapText);
}

Value::Value(const Value& other) : bytes_{} {
  switch (other.kind()) {
    case Kind::String:
      init_string(other.text());
      break;
    case Kind::Array:
      new (bytes_ + kPayload) Array(other.array());
      set_kind(Kind::Array);
      break;
    case Kind::Object:
      new (bytes_ + kPayload) Object(other.object());
      set_kind(Kind::Object);
      break;
    default:
      std::memcpy(bytes_, other.bytes_, sizeof bytes_);
      break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

void Value::release() noexcept {
  detail::SlabReleases releases;
  release_parts(releases);
}

// Nothing has left such a document since it was read, so its slabs hold its parts and nothing
// else: they go whole. Only the top block may sit on the heap.
void Value::release_whole_document() const noexcept {
  static_assert(std::size_t{1} << kSlabAddressShift == detail::kSlabBytes);
  if (kind() == Kind::Array) {
    if (!ValueBlock::in_slab(array().data_)) ValueBlock::free(array().data_);
  } else {
    if (!MemberBlock::in_slab(object().data_)) MemberBlock::free(object().data_);
  }
  detail::free_document_slabs(document_slabs());
}

// Leaves the value's bytes as they are: its callers make it null or let it die with its block.
// An array or object whose parts are released needs no destructor call.
void Value::release_parts(detail::SlabReleases& releases) const noexcept {
  switch (kind()) {
    case Kind::String:
      if (bytes_[kTagByte] == kHeapText) {
        ::operator delete(load<char*>(kPayload), text().size());
      } else if (bytes_[kTagByte] == kSlabText) {
        releases.release(load<char*>(kPayload));
      }
      break;
    case Kind::Array:
    case Kind::Object:
      if (bytes_[kTagByte] == kWholeDocument) {
        release_whole_document();
      } else if (kind() == Kind::Array) {
        array().release(releases);
      } else {
        object().release(releases);
      }
      break;
    default:
      break;
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* members = as_object();
  return members == nullptr ? nullptr : members->find(key);
}

const Value& Value::operator[](std::string_view key) const noexcept {
  const Value* found = find(key);
  return found == nullptr ? null_value() : *found;
}

const Value& Value::operator[](std::size_t index) const noexcept {
  const Array* elements = as_array();
  return elements == nullptr || index >= elements->size() ? null_value() : (*elements)[index];
}

const Value* Value::pointer(std::string_view path) const noexcept {
  return follow(*this, path);
}

Value* Value::pointer(std::string_view path) noexcept {
  return follow(*this, path);
}

// Any kind but an object is replaced by an empty object first, as null is.
Value& Value::set(std::string_view key, Value value) {
  if (kind() == Kind::Object) return object().insert_or_assign(key, std::move(value));
  // The key may view this very value's text, so it is copied before the text goes away. The
  // member's block stays put when the new object moves in, and so does the reference.
  Value replacement{Object()};
  Value& inserted = replacement.object().insert_or_assign(key, std::move(value));
  *this = std::move(replacement);
  return inserted;
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.as_bool() == b.as_bool();
    case Kind::Number:
      if (a.bytes_[Value::kTagByte] != b.bytes_[Value::kTagByte]) return false;
      if (a.bytes_[Value::kTagByte] == Value::kFloatNumber)
        return same_float(*a.as_float(), *b.as_float());
      return a.load<std::uint64_t>(Value::kPayload) == b.load<std::uint64_t>(Value::kPayload);
    case Kind::String:
      return a.text() == b.text();
    case Kind::Array:
      return a.array() == b.array();
    case Kind::Object:
      return a.object() == b.object();
  }
  return false;
}

bool operator==(const Value& v, std::string_view text) noexcept {
  return v.kind() == Kind::String && v.text() == text;
}

}  // namespace integrations::json
