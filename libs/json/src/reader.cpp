// The reader: one pass over the text with a value stack. Containers collect their children on
// the stack and move them into storage of exactly the right size when they close, so no array
// or object ever grows while being read.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "block.hpp"
#include "integrations/json.hpp"
#include "utf8.hpp"

namespace integrations::json {

namespace {

  enum class Fault : std::uint8_t {
    EofList,
    EofObject,
    EofString,
    EofValue,
    ExpectedColon,
    ExpectedListCommaOrEnd,
    ExpectedObjectCommaOrEnd,
    ExpectedIdent,
    ExpectedValue,
    InvalidEscape,
    InvalidNumber,
    NumberOutOfRange,
    InvalidUnicodeCodePoint,
    ControlCharacter,
    KeyMustBeAString,
    LoneLeadingSurrogate,
    TrailingComma,
    TrailingCharacters,
    UnexpectedEndOfHexEscape,
    RecursionLimitExceeded,
  };

  std::string_view message_of(Fault fault) noexcept {
    switch (fault) {
      case Fault::EofList:
        return "EOF while parsing a list";
      case Fault::EofObject:
        return "EOF while parsing an object";
      case Fault::EofString:
        return "EOF while parsing a string";
      case Fault::EofValue:
        return "EOF while parsing a value";
      case Fault::ExpectedColon:
        return "expected `:`";
      case Fault::ExpectedListCommaOrEnd:
        return "expected `,` or `]`";
      case Fault::ExpectedObjectCommaOrEnd:
        return "expected `,` or `}`";
      case Fault::ExpectedIdent:
        return "expected ident";
      case Fault::ExpectedValue:
        return "expected value";
      case Fault::InvalidEscape:
        return "invalid escape";
      case Fault::InvalidNumber:
        return "invalid number";
      case Fault::NumberOutOfRange:
        return "number out of range";
      case Fault::InvalidUnicodeCodePoint:
        return "invalid unicode code point";
      case Fault::ControlCharacter:
        return "control character (\\u0000-\\u001F) found while parsing a string";
      case Fault::KeyMustBeAString:
        return "key must be a string";
      case Fault::LoneLeadingSurrogate:
        return "lone leading surrogate in hex escape";
      case Fault::TrailingComma:
        return "trailing comma";
      case Fault::TrailingCharacters:
        return "trailing characters";
      case Fault::UnexpectedEndOfHexEscape:
        return "unexpected end of hex escape";
      case Fault::RecursionLimitExceeded:
        return "recursion limit exceeded";
    }
    return {};
  }

  bool is_digit(char c) noexcept {
    return c >= '0' && c <= '9';
  }

  bool is_whitespace(char c) noexcept {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
  }

  int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool is_trailing_surrogate(std::uint32_t unit) noexcept {
    return unit >= 0xDC00 && unit <= 0xDFFF;
  }
  bool is_leading_surrogate(std::uint32_t unit) noexcept {
    return unit >= 0xD800 && unit <= 0xDBFF;
  }

  // What the reader learns about a number's digits while checking its form.
  struct NumberShape {
    bool negative = false;
    bool has_fraction_or_exponent = false;
    bool integer_overflowed = false;  // more integer digits than 64 bits hold
    bool any_nonzero_digit = false;
    std::uint64_t integer = 0;
    // Decimal exponent of the first significant digit, ignoring the written exponent; only
    // its sign matters, to tell overflow from underflow.
    std::int64_t leading_exponent = 0;
    std::int64_t written_exponent = 0;
  };

}  // namespace

class Parser {
 public:
  explicit Parser(std::string_view text) noexcept : text_(text) {}

  std::expected<Value, ParseError> run() {
    if (!parse_value(0)) return std::unexpected(error());
    skip_whitespace();
    if (!at_end()) {
      fail_at(pos_, Fault::TrailingCharacters);
      return std::unexpected(error());
    }
    return std::move(stack_.back());
  }

 private:
  // Containers may open at most this many levels deep; the next one is refused before the
  // reader descends, so hostile nesting cannot exhaust the machine stack.
  static constexpr std::size_t kMaxDepth = 127;

  bool at_end() const noexcept { return pos_ == text_.size(); }

  void skip_whitespace() noexcept {
    while (!at_end() && is_whitespace(text_[pos_])) ++pos_;
  }

  // A fault is located by the count of bytes read up to and including the faulty byte, or
  // by the whole text when the input ended early.
  bool fail_at(std::size_t index, Fault fault) noexcept {
    fault_ = fault;
    fault_offset_ = index;
    fault_end_ = index + 1;
    return false;
  }

  bool fail_eof(Fault fault) noexcept {
    fault_ = fault;
    fault_offset_ = text_.size();
    fault_end_ = text_.size();
    return false;
  }

  ParseError error() const {
    const std::string_view seen = text_.substr(0, fault_end_);
    const std::size_t line_start = seen.rfind('\n') + 1;  // npos + 1 wraps to 0
    ParseError error;
    error.message = std::string(message_of(fault_));
    error.line = 1 + static_cast<std::size_t>(std::count(seen.begin(), seen.end(), '\n'));
    error.column = seen.size() - line_start;
    error.offset = fault_offset_;
    return error;
  }

  bool parse_value(std::size_t depth) {
    skip_whitespace();
    if (at_end()) return fail_eof(Fault::EofValue);
    const char c = text_[pos_];
    switch (c) {
      case 'n':
        return parse_literal("null", Value());
      case 't':
        return parse_literal("true", Value(true));
      case 'f':
        return parse_literal("false", Value(false));
      case '"':
        return parse_string_value();
      case '[':
        if (depth >= kMaxDepth) return fail_at(pos_, Fault::RecursionLimitExceeded);
        ++pos_;
        return parse_array(depth + 1);
      case '{':
        if (depth >= kMaxDepth) return fail_at(pos_, Fault::RecursionLimitExceeded);
        ++pos_;
        return parse_object(depth + 1);
      default:
        if (c == '-' || is_digit(c)) return parse_number();
        return fail_at(pos_, Fault::ExpectedValue);
    }
  }

  bool parse_literal(std::string_view word, Value value) {
    ++pos_;  // the first letter chose the word
    for (std::size_t i = 1; i < word.size(); ++i, ++pos_) {
      if (at_end()) return fail_eof(Fault::EofValue);
      if (text_[pos_] != word[i]) return fail_at(pos_, Fault::ExpectedIdent);
    }
    stack_.push_back(std::move(value));
    return true;
  }

  // ---- numbers ----

  bool parse_number() {
    const std::size_t start = pos_;
    NumberShape shape;
    shape.negative = text_[pos_] == '-';
    if (shape.negative) ++pos_;
    if (!scan_integer_part(shape)) return false;
    if (!at_end() && text_[pos_] == '.' && !scan_fraction(shape)) return false;
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      bool exponent_overflowed = false;
      if (!scan_exponent(shape, exponent_overflowed)) return false;
      if (exponent_overflowed) {
        stack_.push_back(Value(shape.negative ? -0.0 : 0.0));
        return true;
      }
    }
    if (!shape.has_fraction_or_exponent && !shape.integer_overflowed) {
      push_integer(shape);
      return true;
    }
    return push_float(shape, text_.substr(start, pos_ - start));
  }

  bool scan_integer_part(NumberShape& shape) {
    if (at_end()) return fail_eof(Fault::EofValue);
    const char first = text_[pos_++];
    if (first == '0') {
      // Only a lone zero may start with zero.
      if (!at_end() && is_digit(text_[pos_])) return fail_at(pos_, Fault::InvalidNumber);
      return true;
    }
    if (!is_digit(first)) return fail_at(pos_ - 1, Fault::InvalidNumber);
    shape.any_nonzero_digit = true;
    shape.integer = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (!at_end() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (shape.integer > (kMax - digit) / 10) shape.integer_overflowed = true;
      if (!shape.integer_overflowed) shape.integer = shape.integer * 10 + digit;
      ++shape.leading_exponent;
      ++pos_;
    }
    return true;
  }

  bool scan_fraction(NumberShape& shape) {
    ++pos_;  // '.'
    shape.has_fraction_or_exponent = true;
    const std::size_t digits_start = pos_;
    const bool integer_was_zero = !shape.any_nonzero_digit;
    if (integer_was_zero) shape.leading_exponent = -1;
    while (!at_end() && is_digit(text_[pos_])) {
      if (text_[pos_] != '0') {
        shape.any_nonzero_digit = true;
      } else if (integer_was_zero && !shape.any_nonzero_digit) {
        --shape.leading_exponent;
      }
      ++pos_;
    }
    if (pos_ != digits_start) return true;
    return at_end() ? fail_eof(Fault::EofValue) : fail_at(pos_, Fault::InvalidNumber);
  }

  // An exponent too large for 32 bits settles the number at once: out of range when it would
  // scale a non-zero number up, zero otherwise.
  bool scan_exponent(NumberShape& shape, bool& overflowed) {
    ++pos_;  // 'e' or 'E'
    shape.has_fraction_or_exponent = true;
    bool negative_exponent = false;
    if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) {
      negative_exponent = text_[pos_] == '-';
      ++pos_;
    }
    if (at_end()) return fail_eof(Fault::EofValue);
    if (!is_digit(text_[pos_])) return fail_at(pos_, Fault::InvalidNumber);
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    std::int32_t exponent = text_[pos_++] - '0';
    while (!at_end() && is_digit(text_[pos_])) {
      const std::int32_t digit = text_[pos_++] - '0';
      if (exponent > (kMax - digit) / 10) {
        if (shape.any_nonzero_digit && !negative_exponent) {
          return fail_at(pos_ - 1, Fault::NumberOutOfRange);
        }
        while (!at_end() && is_digit(text_[pos_])) ++pos_;
        overflowed = true;
        return true;
      }
      exponent = exponent * 10 + digit;
    }
    shape.written_exponent = negative_exponent ? -exponent : exponent;
    return true;
  }

  void push_integer(const NumberShape& shape) {
    constexpr auto kMinMagnitude = std::uint64_t{1} << 63;  // magnitude of the lowest i64
    if (!shape.negative) {
      stack_.push_back(Value(shape.integer));
    } else if (shape.integer == 0) {
      stack_.push_back(Value(-0.0));
    } else if (shape.integer <= kMinMagnitude) {
      // Negating in unsigned arithmetic reaches -2^63 without signed overflow.
      stack_.push_back(Value(static_cast<std::int64_t>(0 - shape.integer)));
    } else {
      stack_.push_back(Value(-static_cast<double>(shape.integer)));
    }
  }

  bool push_float(const NumberShape& shape, std::string_view token) {
    double number = 0.0;
    const auto [end, status] = std::from_chars(token.data(), token.data() + token.size(), number);
    if (status == std::errc::result_out_of_range) {
      if (shape.leading_exponent + shape.written_exponent > 0) {
        return fail_at(pos_ - 1, Fault::NumberOutOfRange);
      }
      number = shape.negative ? -0.0 : 0.0;  // below the smallest subnormal
    } else if (!std::isfinite(number)) {
      return fail_at(pos_ - 1, Fault::NumberOutOfRange);
    }
    stack_.push_back(Value(number));
    return true;
  }

  // ---- strings ----

  bool parse_string_value() {
    ++pos_;  // opening quote
    std::string_view text;
    if (!parse_string(text)) return false;
    stack_.emplace_back().init_string(text);  // already checked: well-formed UTF-8
    return true;
  }

  // Reads up to and including the closing quote. Text without escapes is handed out as a
  // view of the input; with escapes it is assembled in `scratch_`. Bad UTF-8 is reported at
  // the closing quote, after every other fault the string may hold.
  bool parse_string(std::string_view& out) {
    std::size_t run_start = pos_;
    bool escaped = false;
    bool bad_utf8 = false;
    while (true) {
      scan_plain_run(bad_utf8);
      if (at_end()) return fail_eof(Fault::EofString);
      const char c = text_[pos_];
      if (c == '"') {
        const std::string_view run = text_.substr(run_start, pos_ - run_start);
        ++pos_;
        if (bad_utf8) return fail_at(pos_ - 1, Fault::InvalidUnicodeCodePoint);
        if (!escaped) {
          out = run;
        } else {
          scratch_.append(run);
          out = scratch_;
        }
        return true;
      }
      if (c != '\\') return fail_at(pos_, Fault::ControlCharacter);
      if (!escaped) scratch_.clear();
      escaped = true;
      scratch_.append(text_.substr(run_start, pos_ - run_start));
      ++pos_;
      if (!parse_escape()) return false;
      run_start = pos_;
    }
  }

  // Advances over bytes that stand for themselves, stopping at a quote, a backslash, a
  // control character or the end.
  void scan_plain_run(bool& bad_utf8) noexcept {
    while (!at_end()) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte < 0x80) {
        if (byte == '"' || byte == '\\' || byte < 0x20) return;
        ++pos_;
        continue;
      }
      const std::size_t length = detail::utf8_sequence_length(text_, pos_);
      if (length == 0) {
        bad_utf8 = true;
        ++pos_;
      } else {
        pos_ += length;
      }
    }
  }

  bool parse_escape() {
    if (at_end()) return fail_eof(Fault::EofString);
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        scratch_ += c;
        return true;
      case 'b':
        scratch_ += '\b';
        return true;
      case 'f':
        scratch_ += '\f';
        return true;
      case 'n':
        scratch_ += '\n';
        return true;
      case 'r':
        scratch_ += '\r';
        return true;
      case 't':
        scratch_ += '\t';
        return true;
      case 'u':
        return parse_unicode_escape();
      default:
        return fail_at(pos_ - 1, Fault::InvalidEscape);
    }
  }

  bool parse_unicode_escape() {
    std::uint32_t first = 0;
    if (!read_hex4(first)) return false;
    if (is_trailing_surrogate(first)) return fail_at(pos_ - 1, Fault::LoneLeadingSurrogate);
    if (!is_leading_surrogate(first)) {
      detail::append_utf8(scratch_, first);
      return true;
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) return fail_eof(Fault::EofString);
      if (text_[pos_++] != expected) return fail_at(pos_ - 1, Fault::UnexpectedEndOfHexEscape);
    }
    std::uint32_t second = 0;
    if (!read_hex4(second)) return false;
    if (!is_trailing_surrogate(second)) return fail_at(pos_ - 1, Fault::LoneLeadingSurrogate);
    detail::append_utf8(scratch_, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  // All four digits are taken before any is judged, so a bad digit is reported at the
  // fourth.
  bool read_hex4(std::uint32_t& unit) {
    if (text_.size() - pos_ < 4) return fail_eof(Fault::EofString);
    bool valid = true;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hex_digit(text_[pos_++]);
      valid = valid && digit >= 0;
      unit = unit * 16 + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    return valid || fail_at(pos_ - 1, Fault::InvalidEscape);
  }

  // ---- containers ----

  bool parse_array(std::size_t depth) {
    const std::size_t base = stack_.size();
    skip_whitespace();
    if (at_end()) return fail_eof(Fault::EofList);
    if (text_[pos_] != ']') {
      while (true) {
        if (!parse_value(depth)) return false;
        skip_whitespace();
        if (at_end()) return fail_eof(Fault::EofList);
        if (text_[pos_] == ']') break;
        if (text_[pos_] != ',') return fail_at(pos_, Fault::ExpectedListCommaOrEnd);
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail_eof(Fault::EofValue);
        if (text_[pos_] == ']') return fail_at(pos_, Fault::TrailingComma);
      }
    }
    ++pos_;  // ']'
    Array array = Array::adopt(stack_.data() + base, stack_.size() - base);
    stack_.resize(base);
    stack_.push_back(Value(std::move(array)));
    return true;
  }

  bool parse_object(std::size_t depth) {
    const std::size_t base = stack_.size();
    skip_whitespace();
    if (at_end()) return fail_eof(Fault::EofObject);
    if (text_[pos_] != '}') {
      while (true) {
        if (!parse_member(depth)) return false;
        skip_whitespace();
        if (at_end()) return fail_eof(Fault::EofObject);
        if (text_[pos_] == '}') break;
        if (text_[pos_] != ',') return fail_at(pos_, Fault::ExpectedObjectCommaOrEnd);
        ++pos_;
        skip_whitespace();
        if (at_end()) return fail_eof(Fault::EofValue);
        if (text_[pos_] == '}') return fail_at(pos_, Fault::TrailingComma);
      }
    }
    ++pos_;  // '}'
    Object object = build_object(base);
    stack_.resize(base);
    stack_.push_back(Value(std::move(object)));
    return true;
  }

  // Pushes the key and then the value; `pos_` is at the byte where the key should start.
  bool parse_member(std::size_t depth) {
    if (text_[pos_] != '"') return fail_at(pos_, Fault::KeyMustBeAString);
    if (!parse_string_value()) return false;
    skip_whitespace();
    if (at_end()) return fail_eof(Fault::EofObject);
    if (text_[pos_] != ':') return fail_at(pos_, Fault::ExpectedColon);
    ++pos_;
    return parse_value(depth);
  }

  // The stack above `base` holds key, value, key, value... in text order. Sorting the member
  // order stably keeps repeated keys in text order, so the last of each run is the one that
  // came last in the text, and the one kept.
  Object build_object(std::size_t base) {
    Value* pairs = stack_.data() + base;
    const std::size_t count = (stack_.size() - base) / 2;
    if (count == 0) return Object();
    const auto key_at = [pairs](std::size_t index) { return pairs[2 * index].text(); };
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) order_[i] = i;
    const auto by_key = [&](std::size_t a, std::size_t b) { return key_at(a) < key_at(b); };
    if (!std::is_sorted(order_.begin(), order_.end(), by_key)) {
      std::stable_sort(order_.begin(), order_.end(), by_key);
    }
    // Drop every member whose key the next one repeats.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && key_at(order_[i + 1]) == key_at(order_[i])) continue;
      order_[kept++] = order_[i];
    }
    Object object;
    object.data_ = detail::Block<Member>::allocate_exact(kept);
    for (std::size_t i = 0; i < kept; ++i) {
      const std::size_t index = order_[i];
      new (object.data_ + i) Member(std::move(pairs[2 * index]), std::move(pairs[2 * index + 1]));
    }
    return object;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<Value> stack_;
  std::string scratch_;
  std::vector<std::size_t> order_;
  Fault fault_ = Fault::EofValue;
  std::size_t fault_end_ = 0;
  std::size_t fault_offset_ = 0;
};

std::string ParseError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<Value, ParseError> parse(std::string_view text) {
  return Parser(text).run();
}

}  // namespace integrations::json
