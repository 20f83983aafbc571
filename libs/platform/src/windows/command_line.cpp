// UTF-16 text and command lines for CreateProcessW.
#include "windows/command_line.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <climits>

namespace integrations::platform {
namespace {

  // Quotes one argument so that the child's command-line parser gives it back unchanged:
  // backslashes double only where they precede a double quote or the closing quote.
  void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += argument;
      return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }

}  // namespace

std::optional<std::wstring> widen(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const int size = static_cast<int>(utf8.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length) !=
      length) {
    return std::nullopt;
  }
  return wide;
}

// The program's own token is read up to the next double quote, with no backslash escapes, so it
// is always quoted whole and a name holding a quote is refused.
std::optional<std::wstring> windows_command_line(std::string_view program,
                                                 std::span<const std::string> arguments) {
  const auto wide_program = widen(program);
  if (!wide_program || wide_program->find(L'"') != std::wstring::npos) return std::nullopt;
  std::wstring line = L'"' + *wide_program + L'"';
  for (const std::string& argument : arguments) {
    const auto wide_argument = widen(argument);
    if (!wide_argument) return std::nullopt;
    line += L' ';
    append_quoted(line, *wide_argument);
  }
  return line;
}

}  // namespace integrations::platform
