// What every fuzz target shares: how a broken property ends the run, and how one input gives
// the texts a target needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace integrations::fuzz {

// A property that does not hold ends the run as a sanitizer report does, so libFuzzer keeps
// the input that broke it.
inline void require(bool holds) {
  if (!holds) std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// An input that carries a short argument beside an answer: the argument is the first line, the
// answer the rest. Without a line feed the whole input is the answer, so a plain answer is a
// seed as it is.
struct ArgumentAndAnswer {
  std::string_view argument;
  std::string_view answer;
};

inline ArgumentAndAnswer split_first_line(std::string_view text) {
  const std::size_t feed = text.find('\n');
  if (feed == std::string_view::npos) return {{}, text};
  return {text.substr(0, feed), text.substr(feed + 1)};
}

// The input cut at every NUL, as a command line's words arrive: no word holds a NUL.
inline std::vector<std::string_view> split_at_nul(std::string_view text) {
  std::vector<std::string_view> words;
  if (text.empty()) return words;
  for (std::size_t start = 0;;) {
    const std::size_t nul = text.find('\0', start);
    words.push_back(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
    if (nul == std::string_view::npos) return words;
    start = nul + 1;
  }
}

}  // namespace integrations::fuzz
