#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/json.hpp"

namespace integrations::json {
namespace {

  std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  // The reference tables write bytes with C escapes: \\ \n \r \t \xNN.
  std::string unescape_c(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '\\' || i + 1 == text.size()) {
        bytes += text[i];
        continue;
      }
      const char kind = text[++i];
      switch (kind) {
        case 'n':
          bytes += '\n';
          break;
        case 'r':
          bytes += '\r';
          break;
        case 't':
          bytes += '\t';
          break;
        case 'x':
          bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
          i += 2;
          break;
        default:
          bytes += kind;
          break;
      }
    }
    return bytes;
  }

  struct TableRow {
    std::string name, input, expected;
  };

  // Rows of "name<TAB>input<TAB>expected"; lines starting with '#' are comments.
  std::vector<TableRow> read_table(const char* file_name) {
    std::vector<TableRow> rows;
    std::istringstream lines(read_file(std::filesystem::path(INTEGRATIONS_TEST_DATA) / file_name));
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line.front() == '#') continue;
      const std::size_t first_tab = line.find('\t');
      const std::size_t second_tab = line.find('\t', first_tab + 1);
      rows.push_back({line.substr(0, first_tab),
                      unescape_c(line.substr(first_tab + 1, second_tab - first_tab - 1)),
                      line.substr(second_tab + 1)});
    }
    return rows;
  }

  std::string error_text(std::string_view input) {
    const auto parsed = parse(input);
    return parsed ? "accepted: " + to_compact(*parsed) : parsed.error().to_string();
  }

  TEST(Reader, ReferenceErrorTable) {
    const auto rows = read_table("json-errors.tsv");
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) EXPECT_EQ(error_text(row.input), row.expected) << row.name;
  }

  TEST(Reader, ReferenceNumberTable) {
    const auto rows = read_table("json-numbers.tsv");
    ASSERT_GT(rows.size(), 30u);
    for (const auto& row : rows) {
      const auto parsed = parse(row.input);
      ASSERT_TRUE(parsed) << row.name << ": " << parsed.error().to_string();
      EXPECT_EQ(to_compact(*parsed), row.expected) << row.name;
    }
  }

  // Every y_ file is accepted, every n_ file refused, i_ files either way; whatever is accepted
  // reads back equal from both writers, and its compact text is a fixed point.
  TEST(Reader, ParsingTestSuite) {
    const auto folder =
        std::filesystem::path(INTEGRATIONS_TEST_DATA) / "jsontestsuite/test_parsing";
    std::size_t accepted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      const auto parsed = parse(read_file(entry.path()));
      if (name.starts_with("y_")) {
        EXPECT_TRUE(parsed) << name << ": " << parsed.error().to_string();
      }
      if (name.starts_with("n_")) {
        EXPECT_FALSE(parsed) << name;
      }
      if (!parsed) continue;
      ++accepted;
      const std::string compact = to_compact(*parsed);
      const auto from_compact = parse(compact);
      const auto from_pretty = parse(to_pretty(*parsed));
      ASSERT_TRUE(from_compact && from_pretty) << name;
      EXPECT_EQ(*from_compact, *parsed) << name;
      EXPECT_EQ(*from_pretty, *parsed) << name;
      EXPECT_EQ(to_compact(*from_compact), compact) << name;
    }
    EXPECT_GT(accepted, 90u);
  }

}  // namespace
}  // namespace integrations::json
