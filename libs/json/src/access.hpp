// What the library's own code reaches inside values, arrays, objects and members: the one
// friend json.hpp's classes have, so that their private parts stay out of the header.
#pragma once

#include <new>
#include <utility>

#include "integrations/json.hpp"

namespace integrations::json::detail {

struct Access {
  static ValueStorage& storage(Value& value) noexcept { return value; }
  static const ValueStorage& storage(const Value& value) noexcept { return value; }

  static Elements<Value>& elements(Array& array) noexcept { return array.elements_; }
  static const Elements<Value>& elements(const Array& array) noexcept { return array.elements_; }
  static Elements<Member>& elements(Object& object) noexcept { return object.members_; }
  static const Elements<Member>& elements(const Object& object) noexcept { return object.members_; }

  static const Value& key(const Member& member) noexcept { return member.key_; }
  // Builds a member at `at` from a key already known to be well-formed text.
  static Member* place_member(void* at, Value&& key, Value&& value) noexcept {
    return new (at) Member(std::move(key), std::move(value));
  }
};

}  // namespace integrations::json::detail
