// Typed mapping between JSON values and plain records.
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
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "integrations/json.hpp"

namespace integrations::json {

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
