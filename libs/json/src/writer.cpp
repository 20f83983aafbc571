// The writers. Both append into one string; numbers are formatted into a small buffer first.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "integrations/json.hpp"

namespace integrations::json {

namespace {

  // Long enough for the longest float text: a sign, "0.0000", 17 digits and a point.
  using NumberBuffer = std::array<char, 40>;

  // The escape letter for each byte that needs one, 'u' for the \u00XX form, 0 for a byte
  // written as it is.
  constexpr std::array<char, 256> kEscapes = [] {
    std::array<char, 256> table{};
    for (int byte = 0; byte < 0x20; ++byte) table[static_cast<std::size_t>(byte)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
  }();

  // The common case, cheaply: when the shortest text the library writes has no exponent and
  // the exponent range also calls for none, it only lacks the ".0" of a whole number. Returns
  // 0 when the number needs the full layout.
  std::size_t write_plain(char* out, double number) {
    char* const end = std::to_chars(out, out + sizeof(NumberBuffer), number).ptr;
    const char* digits = out + (*out == '-' ? 1 : 0);
    const char* point = nullptr;
    for (const char* p = digits; p != end; ++p) {
      if (*p == 'e') return 0;
      if (*p == '.') point = p;
    }
    // The decimal exponent of the first significant digit.
    int exponent = 0;
    if (digits[0] == '0') {  // 0.000ddd
      const char* first_significant = digits + 2;
      while (*first_significant == '0') ++first_significant;
      exponent = -static_cast<int>(first_significant - digits - 1);
    } else {
      exponent = static_cast<int>((point == nullptr ? end : point) - digits) - 1;
    }
    if (exponent < -5 || exponent > 15) return 0;
    const auto length = static_cast<std::size_t>(end - out);
    if (point != nullptr) return length;
    std::memcpy(end, ".0", 2);
    return length + 2;
  }

  // The shortest digits that read back as `number`, laid out with or without an exponent
  // by the decimal exponent of the first digit. Returns the text's length.
  std::size_t write_float(char* out, double number) {
    if (!std::isfinite(number)) {
      // A value never holds one; a caller's stray infinity is written as the null it becomes.
      std::memcpy(out, "null", 4);
      return 4;
    }
    if (number == 0.0) {
      const char* zero = std::signbit(number) ? "-0.0" : "0.0";
      std::memcpy(out, zero, std::strlen(zero));
      return std::strlen(zero);
    }
    if (const std::size_t length = write_plain(out, number); length != 0) return length;
    NumberBuffer scientific;
    const auto written = std::to_chars(scientific.data(), scientific.data() + scientific.size(),
                                       number, std::chars_format::scientific);
    const std::string_view text(scientific.data(),
                                static_cast<std::size_t>(written.ptr - scientific.data()));
    // text is "[-]d[.ddd]e(+|-)xx"
    const std::size_t e_at = text.find('e');
    std::string_view mantissa = text.substr(0, e_at);
    int exponent = 0;
    std::from_chars(text.data() + e_at + (text[e_at + 1] == '+' ? 2 : 1), text.data() + text.size(),
                    exponent);
    char* cursor = out;
    if (mantissa.front() == '-') {
      *cursor++ = '-';
      mantissa.remove_prefix(1);
    }
    std::array<char, 20> digit_storage{};
    std::size_t digit_count = 0;
    for (const char c : mantissa) {
      if (c != '.') digit_storage[digit_count++] = c;
    }
    const std::string_view digits(digit_storage.data(), digit_count);

    if (exponent >= -5 && exponent <= 15) {
      if (exponent < 0) {
        *cursor++ = '0';
        *cursor++ = '.';
        for (int i = -1; i > exponent; --i) *cursor++ = '0';
        for (const char c : digits) *cursor++ = c;
      } else {
        const auto integer_digits = static_cast<std::size_t>(exponent) + 1;
        for (std::size_t i = 0; i < integer_digits; ++i) {
          *cursor++ = i < digits.size() ? digits[i] : '0';
        }
        *cursor++ = '.';
        if (digits.size() > integer_digits) {
          for (const char c : digits.substr(integer_digits)) *cursor++ = c;
        } else {
          *cursor++ = '0';
        }
      }
    } else {
      *cursor++ = digits.front();
      if (digits.size() > 1) {
        *cursor++ = '.';
        for (const char c : digits.substr(1)) *cursor++ = c;
      }
      *cursor++ = 'e';
      *cursor++ = exponent < 0 ? '-' : '+';
      cursor = std::to_chars(cursor, cursor + 8, exponent < 0 ? -exponent : exponent).ptr;
    }
    return static_cast<std::size_t>(cursor - out);
  }

}  // namespace

class Writer {
 public:
  explicit Writer(bool pretty) noexcept
      : pretty_(pretty), cursor_(out_.data()), limit_(out_.data()) {}

  std::string take(const Value& value) && {
    write(value, 0);
    out_.resize(used());
    return std::move(out_);
  }

 private:
  // The text grows inside `out_`, whose size runs ahead of the text: bytes are stored through
  // `cursor_`, and `out_` is cut to the text at the end. Small pieces then cost a store, not a
  // call.
  std::size_t used() const noexcept { return static_cast<std::size_t>(cursor_ - out_.data()); }

  void ensure(std::size_t room) {
    if (static_cast<std::size_t>(limit_ - cursor_) >= room) return;
    const std::size_t kept = used();
    out_.resize(std::max(out_.size() * 2, kept + room + 4096));
    cursor_ = out_.data() + kept;
    limit_ = out_.data() + out_.size();
  }

  void put(char c) {
    ensure(1);
    *cursor_++ = c;
  }

  void put(std::string_view piece) {
    ensure(piece.size());
    if (!piece.empty()) std::memcpy(cursor_, piece.data(), piece.size());
    cursor_ += piece.size();
  }

  void write(const Value& value, std::size_t level) {
    switch (value.kind()) {
      case Kind::Null:
        put("null");
        break;
      case Kind::Bool:
        put(*value.as_bool() ? "true" : "false");
        break;
      case Kind::Number:
        write_number(value);
        break;
      case Kind::String:
        write_string(value.text());
        break;
      case Kind::Array:
        write_array(value.array(), level);
        break;
      case Kind::Object:
        write_object(value.object(), level);
        break;
    }
  }

  void write_number(const Value& value) {
    ensure(sizeof(NumberBuffer));
    if (const auto u = value.as_u64()) {
      cursor_ = std::to_chars(cursor_, limit_, *u).ptr;
    } else if (const auto f = value.as_float()) {
      cursor_ += write_float(cursor_, *f);
    } else {
      cursor_ = std::to_chars(cursor_, limit_, *value.as_i64()).ptr;
    }
  }

  void write_string(std::string_view text) {
    put('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char escape = kEscapes[static_cast<unsigned char>(text[i])];
      if (escape == 0) continue;
      put(text.substr(run_start, i - run_start));
      write_escape(escape, static_cast<unsigned char>(text[i]));
      run_start = i + 1;
    }
    put(text.substr(run_start));
    put('"');
  }

  void write_escape(char escape, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char sequence[] = {'\\', escape, '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
    put(std::string_view(sequence, escape == 'u' ? 6 : 2));
  }

  void write_array(const Array& array, std::size_t level) {
    if (array.empty()) {
      put("[]");
      return;
    }
    put('[');
    bool first = true;
    for (const Value& element : array) {
      if (!first) put(',');
      first = false;
      break_line(level + 1);
      write(element, level + 1);
    }
    break_line(level);
    put(']');
  }

  void write_object(const Object& object, std::size_t level) {
    if (object.empty()) {
      put("{}");
      return;
    }
    put('{');
    bool first = true;
    for (const Member& member : object) {
      if (!first) put(',');
      first = false;
      break_line(level + 1);
      write_string(member.key());
      put(pretty_ ? ": " : ":");
      write(member.value(), level + 1);
    }
    break_line(level);
    put('}');
  }

  void break_line(std::size_t level) {
    if (!pretty_) return;
    ensure(1 + 2 * level);
    *cursor_++ = '\n';
    std::memset(cursor_, ' ', 2 * level);
    cursor_ += 2 * level;
  }

  bool pretty_;
  std::string out_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
};

std::string to_compact(const Value& value) {
  return Writer(false).take(value);
}

std::string to_pretty(const Value& value) {
  return Writer(true).take(value);
}

std::string float_text(double number) {
  NumberBuffer buffer;
  return std::string(buffer.data(), write_float(buffer.data(), number));
}

}  // namespace integrations::json
