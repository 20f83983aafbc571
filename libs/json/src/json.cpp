#include "integrations/json.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "utf8.hpp"

namespace integrations::json {

namespace {

  enum NumberKind : std::uint8_t { kUnsigned = 0, kSigned = 1, kFloat = 2 };

  // Elements live in raw storage so that capacity beyond the size holds no constructed value.
  template <typename T>
  T* allocate(std::size_t count) {
    return count == 0 ? nullptr : static_cast<T*>(::operator new(count * sizeof(T)));
  }

  template <typename T>
  void deallocate(T* data, std::size_t count) noexcept {
    if (data != nullptr) ::operator delete(data, count * sizeof(T));
  }

  template <typename T>
  void destroy_all(T* data, std::size_t count) noexcept {
    for (std::size_t i = 0; i < count; ++i) data[i].~T();
  }

  // Moves `count` elements into fresh storage of `capacity` slots; the old slots are left
  // destroyed but not freed.
  template <typename T>
  T* relocate(T* data, std::size_t count, std::size_t capacity) {
    T* fresh = allocate<T>(capacity);
    for (std::size_t i = 0; i < count; ++i) {
      new (fresh + i) T(std::move(data[i]));
      data[i].~T();
    }
    return fresh;
  }

  // Moves `count` elements into storage of exactly that size, leaving the sources moved-from
  // (their owner destroys them).
  template <typename T>
  T* move_all(T* data, std::size_t count) {
    T* fresh = allocate<T>(count);
    for (std::size_t i = 0; i < count; ++i) new (fresh + i) T(std::move(data[i]));
    return fresh;
  }

  template <typename T>
  T* copy_all(const T* data, std::size_t count) {
    T* fresh = allocate<T>(count);
    for (std::size_t i = 0; i < count; ++i) new (fresh + i) T(data[i]);
    return fresh;
  }

  std::uint32_t grown_capacity(std::uint32_t capacity, std::size_t needed) {
    std::size_t grown = capacity == 0 ? 4 : std::size_t{capacity} * 2;
    return static_cast<std::uint32_t>(std::max(grown, needed));
  }

  bool same_float(double a, double b) noexcept {
    // Bit equality: minus zero and zero write different texts, so they are different values.
    std::uint64_t a_bits = 0;
    std::uint64_t b_bits = 0;
    std::memcpy(&a_bits, &a, sizeof a);
    std::memcpy(&b_bits, &b, sizeof b);
    return a_bits == b_bits;
  }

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

  const Value* step(const Value& current, std::string_view token) {
    if (const Object* object = current.as_object()) {
      if (token.find('~') == std::string_view::npos) return object->find(token);
      return object->find(unescape_token(token));
    }
    if (const Array* array = current.as_array()) {
      const auto index = array_index(token);
      if (!index || *index >= array->size()) return nullptr;
      return &(*array)[*index];
    }
    return nullptr;
  }

  const Value& null_value() noexcept {
    static const Value null;
    return null;
  }

  std::string_view well_formed(std::string_view text, std::string& repaired) {
    if (detail::is_valid_utf8(text)) return text;
    repaired = detail::repair_utf8(text);
    return repaired;
  }

}  // namespace

// ---- Array ----

Array::Array(const Array& other)
    : data_(copy_all(other.data_, other.size_)), size_(other.size_), capacity_(other.size_) {}

Array::Array(Array&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Array& Array::operator=(const Array& other) {
  if (this != &other) *this = Array(other);
  return *this;
}

Array& Array::operator=(Array&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Array::~Array() {
  release();
}

void Array::release() noexcept {
  destroy_all(data_, size_);
  deallocate(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

const Value& Array::operator[](std::size_t index) const noexcept {
  return data_[index];
}
Value& Array::operator[](std::size_t index) noexcept {
  return data_[index];
}
const Value* Array::end() const noexcept {
  return data_ + size_;
}
Value* Array::end() noexcept {
  return data_ + size_;
}

void Array::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  Value* fresh = relocate(data_, size_, capacity);
  deallocate(data_, capacity_);
  data_ = fresh;
  capacity_ = static_cast<std::uint32_t>(capacity);
}

Value& Array::push_back(Value value) {
  if (size_ == capacity_) reserve(grown_capacity(capacity_, std::size_t{size_} + 1));
  Value* slot = new (data_ + size_) Value(std::move(value));
  ++size_;
  return *slot;
}

Array Array::adopt(Value* values, std::size_t count) {
  Array array;
  array.data_ = move_all(values, count);
  array.size_ = static_cast<std::uint32_t>(count);
  array.capacity_ = array.size_;
  return array;
}

bool operator==(const Array& a, const Array& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// ---- Member ----

Member::Member(std::string_view key, Value value) : value_(std::move(value)) {
  std::string repaired;
  key_ = well_formed(key, repaired);
}

std::string_view Member::key() const noexcept {
  return key_;
}

// ---- Object ----

Object::Object(const Object& other)
    : data_(copy_all(other.data_, other.size_)), size_(other.size_), capacity_(other.size_) {}

Object::Object(Object&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

Object& Object::operator=(const Object& other) {
  if (this != &other) *this = Object(other);
  return *this;
}

Object& Object::operator=(Object&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

Object::~Object() {
  release();
}

void Object::release() noexcept {
  destroy_all(data_, size_);
  deallocate(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

const Member* Object::end() const noexcept {
  return data_ + size_;
}

const Value* Object::find(std::string_view key) const noexcept {
  const Member* found = lower_bound_key(begin(), end(), key);
  return found != end() && found->key() == key ? &found->value() : nullptr;
}

Value* Object::find(std::string_view key) noexcept {
  return const_cast<Value*>(std::as_const(*this).find(key));
}

Value& Object::insert_or_assign(std::string_view key, Value value) {
  Member member(key, std::move(value));
  const auto at = static_cast<std::size_t>(lower_bound_key(begin(), end(), member.key()) - data_);
  if (at < size_ && data_[at].key() == member.key()) {
    data_[at].value_ = std::move(member.value_);
    return data_[at].value_;
  }
  if (size_ == capacity_) {
    const std::uint32_t capacity = grown_capacity(capacity_, std::size_t{size_} + 1);
    Member* fresh = relocate(data_, size_, capacity);
    deallocate(data_, capacity_);
    data_ = fresh;
    capacity_ = capacity;
  }
  // Open a gap at `at` by shifting the tail one slot to the right.
  if (at == size_) {
    new (data_ + size_) Member(std::move(member));
  } else {
    new (data_ + size_) Member(std::move(data_[size_ - 1]));
    for (std::size_t i = size_ - 1; i > at; --i) data_[i] = std::move(data_[i - 1]);
    data_[at] = std::move(member);
  }
  ++size_;
  return data_[at].value_;
}

Object Object::adopt_sorted(Member* members, std::size_t count) {
  Object object;
  object.data_ = move_all(members, count);
  object.size_ = static_cast<std::uint32_t>(count);
  object.capacity_ = object.size_;
  return object;
}

bool operator==(const Object& a, const Object& b) noexcept {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Member& x, const Member& y) {
    return x.key() == y.key() && x.value() == y.value();
  });
}

// ---- Value ----

Value::Value(bool b) noexcept : kind_(Kind::Bool) {
  boolean_ = b;
}

Value::Value(double number) noexcept : kind_(Kind::Number) {
  if (!std::isfinite(number)) {
    kind_ = Kind::Null;
    return;
  }
  number_kind_ = kFloat;
  float_ = number;
}

Value::Value(std::string_view text) : kind_(Kind::String) {
  std::string repaired;
  init_string(well_formed(text, repaired));
}

Value::Value(Array array) noexcept : kind_(Kind::Array) {
  array_ = new Array(std::move(array));
}

Value::Value(Object object) noexcept : kind_(Kind::Object) {
  object_ = new Object(std::move(object));
}

void Value::init_unsigned(std::uint64_t number) noexcept {
  kind_ = Kind::Number;
  number_kind_ = kUnsigned;
  unsigned_ = number;
}

void Value::init_signed(std::int64_t number) noexcept {
  kind_ = Kind::Number;
  number_kind_ = kSigned;
  signed_ = number;
}

void Value::init_string(std::string_view text) {
  chars_ = allocate<char>(text.size());
  if (!text.empty()) std::memcpy(chars_, text.data(), text.size());
  length_ = static_cast<std::uint32_t>(text.size());
}

Value::Value(const Value& other) : kind_(other.kind_), number_kind_(other.number_kind_) {
  switch (other.kind_) {
    case Kind::String:
      init_string(std::string_view(other.chars_, other.length_));
      break;
    case Kind::Array:
      array_ = new Array(*other.array_);
      break;
    case Kind::Object:
      object_ = new Object(*other.object_);
      break;
    default:
      unsigned_ = other.unsigned_;
      break;
  }
}

Value::Value(Value&& other) noexcept
    : kind_(other.kind_), number_kind_(other.number_kind_), length_(other.length_) {
  unsigned_ = other.unsigned_;
  other.kind_ = Kind::Null;
}

Value& Value::operator=(const Value& other) {
  if (this != &other) *this = Value(other);
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    destroy();
    kind_ = other.kind_;
    number_kind_ = other.number_kind_;
    length_ = other.length_;
    unsigned_ = other.unsigned_;
    other.kind_ = Kind::Null;
  }
  return *this;
}

Value::~Value() {
  destroy();
}

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
      deallocate(chars_, length_);
      break;
    case Kind::Array:
      delete array_;
      break;
    case Kind::Object:
      delete object_;
      break;
    default:
      break;
  }
  kind_ = Kind::Null;
}

std::optional<bool> Value::as_bool() const noexcept {
  if (kind_ != Kind::Bool) return std::nullopt;
  return boolean_;
}

std::optional<std::uint64_t> Value::as_u64() const noexcept {
  if (kind_ != Kind::Number || number_kind_ != kUnsigned) return std::nullopt;
  return unsigned_;
}

std::optional<std::int64_t> Value::as_i64() const noexcept {
  if (kind_ != Kind::Number) return std::nullopt;
  if (number_kind_ == kSigned) return signed_;
  if (number_kind_ == kUnsigned &&
      unsigned_ <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(unsigned_);
  }
  return std::nullopt;
}

std::optional<double> Value::as_float() const noexcept {
  if (kind_ != Kind::Number || number_kind_ != kFloat) return std::nullopt;
  return float_;
}

std::optional<std::string_view> Value::as_string() const noexcept {
  if (kind_ != Kind::String) return std::nullopt;
  return std::string_view(chars_, length_);
}

const Array* Value::as_array() const noexcept {
  return kind_ == Kind::Array ? array_ : nullptr;
}
Array* Value::as_array() noexcept {
  return kind_ == Kind::Array ? array_ : nullptr;
}
const Object* Value::as_object() const noexcept {
  return kind_ == Kind::Object ? object_ : nullptr;
}
Object* Value::as_object() noexcept {
  return kind_ == Kind::Object ? object_ : nullptr;
}

const Value* Value::find(std::string_view key) const noexcept {
  const Object* object = as_object();
  return object == nullptr ? nullptr : object->find(key);
}

const Value& Value::operator[](std::string_view key) const noexcept {
  const Value* found = find(key);
  return found == nullptr ? null_value() : *found;
}

const Value& Value::operator[](std::size_t index) const noexcept {
  const Array* array = as_array();
  return array == nullptr || index >= array->size() ? null_value() : (*array)[index];
}

const Value* Value::pointer(std::string_view path) const noexcept {
  if (path.empty()) return this;
  if (path.front() != '/') return nullptr;
  const Value* current = this;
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

Value* Value::pointer(std::string_view path) noexcept {
  return const_cast<Value*>(std::as_const(*this).pointer(path));
}

Value& Value::set(std::string_view key, Value value) {
  if (kind_ != Kind::Object) *this = Value(Object());
  return object_->insert_or_assign(key, std::move(value));
}

bool operator==(const Value& a, const Value& b) noexcept {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.boolean_ == b.boolean_;
    case Kind::Number:
      if (a.number_kind_ != b.number_kind_) return false;
      return a.number_kind_ == kFloat ? same_float(a.float_, b.float_) : a.unsigned_ == b.unsigned_;
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array:
      return *a.array_ == *b.array_;
    case Kind::Object:
      return *a.object_ == *b.object_;
  }
  return false;
}

bool operator==(const Value& v, std::string_view text) noexcept {
  const auto own = v.as_string();
  return own && *own == text;
}

}  // namespace integrations::json
