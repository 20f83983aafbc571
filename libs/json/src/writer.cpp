// The writers. Both append into one string; numbers are formatted into a small buffer first.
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
  explicit Writer(bool pretty) noexcept : pretty_(pretty) {}

  std::string take(const Value& value) && {
    write(value, 0);
    return std::move(out_);
  }

 private:
  void write(const Value& value, std::size_t level) {
    switch (value.kind()) {
      case Kind::Null:
        out_ += "null";
        break;
      case Kind::Bool:
        out_ += *value.as_bool() ? "true" : "false";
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
    NumberBuffer buffer;
    char* const first = buffer.data();
    char* last = first;
    if (const auto u = value.as_u64()) {
      last = std::to_chars(first, first + buffer.size(), *u).ptr;
    } else if (const auto f = value.as_float()) {
      last = first + write_float(first, *f);
    } else {
      last = std::to_chars(first, first + buffer.size(), *value.as_i64()).ptr;
    }
    out_.append(first, last);
  }

  void write_string(std::string_view text) {
    out_ += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char escape = kEscapes[static_cast<unsigned char>(text[i])];
      if (escape == 0) continue;
      out_.append(text.substr(run_start, i - run_start));
      write_escape(escape, static_cast<unsigned char>(text[i]));
      run_start = i + 1;
    }
    out_.append(text.substr(run_start));
    out_ += '"';
  }

  void write_escape(char escape, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '\\';
    out_ += escape;
    if (escape == 'u') {
      out_ += "00";
      out_ += kHex[byte >> 4];
      out_ += kHex[byte & 0xF];
    }
  }

  void write_array(const Array& array, std::size_t level) {
    if (array.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    const char* separator = "";
    for (const Value& element : array) {
      out_ += separator;
      separator = ",";
      break_line(level + 1);
      write(element, level + 1);
    }
    break_line(level);
    out_ += ']';
  }

  void write_object(const Object& object, std::size_t level) {
    if (object.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    const char* separator = "";
    for (const Member& member : object) {
      out_ += separator;
      separator = ",";
      break_line(level + 1);
      write_string(member.key());
      out_ += pretty_ ? ": " : ":";
      write(member.value(), level + 1);
    }
    break_line(level);
    out_ += '}';
  }

  void break_line(std::size_t level) {
    if (!pretty_) return;
    out_ += '\n';
    out_.append(2 * level, ' ');
  }

  bool pretty_;
  std::string out_;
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
