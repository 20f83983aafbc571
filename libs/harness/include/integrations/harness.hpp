// The unit-test harness: a table of registered cases, a command line to select and run them,
// parallel runs with per-case output capture, and assertions for case bodies.
//
// A failed assertion ends its case by throwing `AssertionFailure`, which the harness catches on
// the case's own thread; no other code of the harness throws.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace integrations::harness {

enum class TestKind : std::uint8_t { Unit, Integration, Doctest, Unknown };

// Whether a case passes only by failing.
struct ExpectedFailure {
  bool expected = false;
  // When set, the failure message must contain this text.
  std::optional<std::string_view> containing;
};

using RunResult = std::expected<void, std::string>;
using RunFunction = RunResult (*)();

// One registered case. The fields follow the harness's case descriptor.
struct RegisteredTest {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  std::string_view source_path;
  std::size_t start_line = 0;
  std::size_t start_col = 0;
  std::size_t end_line = 0;
  std::size_t end_col = 0;
  ExpectedFailure expected_failure;
  TestKind kind = TestKind::Unit;
  RunFunction run = nullptr;
};

// Reads the command line, then prints help, lists or runs the selected cases. Returns only
// after help, a listing or a run in which no selected case failed; in every other outcome it
// ends the process with status 101.
void test_main_static(int argc, char** argv, std::span<const RegisteredTest* const> tests);

// The result check of a case whose body returned: always success.
[[nodiscard]] RunResult assert_test_result() noexcept;

// Thrown by a failed assertion to end its case; caught by the harness on the case's thread.
struct AssertionFailure {
  std::string message;
};

// Ends the running case as failed with `message`, recording where the assertion was.
[[noreturn]] void fail(std::string_view message,
                       std::source_location where = std::source_location::current());

// ---- Debug text: how assertion messages show values ------------------------------------------

// Text in double quotes, with a backslash before each double quote and backslash, and control
// characters escaped.
[[nodiscard]] std::string quoted(std::string_view text);

template <class T>
std::string debug_text(const T& value);

namespace detail {
  // Hides harness::debug_text from the concept's lookup, so only a debug_text declared next to
  // the type counts and ranges do not recurse into the generic template.
  void debug_text() = delete;

  template <class T>
  concept HasAdlDebugText = requires(const T& v) {
    { debug_text(v) } -> std::convertible_to<std::string>;
  };
  template <class T>
  struct IsOptional : std::false_type {};
  template <class T>
  struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// Strings quoted; integers in decimal; booleans as true/false; optionals as None or Some(..);
// ranges as [a, b]; any other type through a `debug_text` found next to it by argument lookup.
template <class T>
std::string debug_text(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return quoted(std::string_view(value));
  } else if constexpr (std::same_as<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return std::to_string(value);
  } else if constexpr (std::same_as<T, std::nullopt_t>) {
    return "None";
  } else if constexpr (detail::IsOptional<T>::value) {
    return value ? "Some(" + harness::debug_text(*value) + ")" : "None";
  } else if constexpr (detail::HasAdlDebugText<T>) {
    return debug_text(value);
  } else if constexpr (std::ranges::input_range<const T>) {
    std::string text = "[";
    for (const auto& element : value) {
      if (text.size() > 1) text += ", ";
      text += harness::debug_text(element);
    }
    return text + "]";
  } else {
    static_assert(!sizeof(T), "no debug text for this type: declare debug_text(const T&)");
  }
}

// ---- Assertions ------------------------------------------------------------------------------

inline void assert_true(bool condition, std::string_view message,
                        std::source_location where = std::source_location::current()) {
  if (!condition) fail(message, where);
}

namespace detail {
  [[noreturn]] void fail_equality(std::string_view left, std::string_view right,
                                  std::string_view message, std::source_location where);

  template <class L, class R>
  bool equal(const L& left, const R& right) {
    if constexpr (std::integral<L> && std::integral<R> && !std::same_as<L, bool> &&
                  !std::same_as<R, bool>) {
      return std::cmp_equal(left, right);
    } else {
      return left == right;
    }
  }
}  // namespace detail

// Fails with both values' debug texts unless `left == right`.
template <class L, class R>
void assert_eq(const L& left, const R& right, std::string_view message = {},
               std::source_location where = std::source_location::current()) {
  if (!detail::equal(left, right)) {
    detail::fail_equality(debug_text(left), debug_text(right), message, where);
  }
}

// The value of a successful result; otherwise fails with "<message>: <debug text of error>".
template <class T, class E>
T expect(std::expected<T, E> result, std::string_view message,
         std::source_location where = std::source_location::current()) {
  if (!result) fail(std::string(message) + ": " + debug_text(result.error()), where);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The error of a failed result; otherwise fails with "<message>: <debug text of value>".
template <class T, class E>
E expect_err(std::expected<T, E> result, std::string_view message,
             std::source_location where = std::source_location::current()) {
  if (result) {
    if constexpr (std::is_void_v<T>) {
      fail(message, where);
    } else {
      fail(std::string(message) + ": " + debug_text(*result), where);
    }
  }
  return std::move(result.error());
}

// The value of a present optional; otherwise fails with `message`.
template <class T>
T expect(std::optional<T> value, std::string_view message,
         std::source_location where = std::source_location::current()) {
  if (!value) fail(message, where);
  return std::move(*value);
}

}  // namespace integrations::harness
