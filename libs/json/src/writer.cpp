// The writers: both write into one growing string through a cursor.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "float_format.hpp"
#include "integrations/json.hpp"
#include "scan.hpp"

namespace integrations::json {

namespace {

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
    ensure(detail::kFloatTextRoom);
    if (const auto u = value.as_u64()) {
      cursor_ = std::to_chars(cursor_, limit_, *u).ptr;
    } else if (const auto f = value.as_float()) {
      cursor_ += detail::write_float(cursor_, *f);
    } else {
      cursor_ = std::to_chars(cursor_, limit_, *value.as_i64()).ptr;
    }
  }

  void write_string(std::string_view text) {
    ensure(text.size() + 2);
    *cursor_++ = '"';
    std::size_t run_start = 0;
    for (std::size_t i = skip_plain(text, 0); i < text.size(); i = skip_plain(text, i + 1)) {
      const char escape = kEscapes[static_cast<unsigned char>(text[i])];
      if (escape == 0) continue;
      put(text.substr(run_start, i - run_start));
      write_escape(escape, static_cast<unsigned char>(text[i]));
      run_start = i + 1;
    }
    put(text.substr(run_start));
    put('"');
  }

  // The index of the first byte from `at` on that may need an escape (a quote, a backslash or
  // a byte below 0x20); text.size() when there is none.
  static std::size_t skip_plain(std::string_view text, std::size_t at) noexcept {
    at = detail::skip_plain_words<false>(text, at);
    while (at < text.size() && kEscapes[static_cast<unsigned char>(text[at])] == 0) ++at;
    return at;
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
  char text[detail::kFloatTextRoom];
  return std::string(text, detail::write_float(text, number));
}

std::string debug_quoted(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out += "\\u{";
          if (byte >= 0x10) out += hex[byte >> 4];
          out += hex[byte & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

}  // namespace integrations::json
