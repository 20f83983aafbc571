// Writes the self-test program's registry from the module sources.
//
// usage: generate_registry OUTPUT WORKSPACE_ROOT MODULE_SOURCE...
//
// A case is a function `void name()` inside the module's `namespace tests {`, declared on a line
// of its own as "  void name() {", so its name starts at column 8. The registered name is the
// module path (the source's path below src/, without extension), "tests" and the function name,
// joined by "::". Entries are sorted byte-wise by name; the output is rewritten only when it
// changes, so an unchanged registry rebuilds nothing.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Case {
  std::string module;       // e.g. "discord::avatar_fetcher"
  std::string function;     // the case function's name
  std::string source_path;  // workspace-relative, backslash separators
  std::size_t line = 0;     // 1-based
  std::size_t column = 0;   // 1-based column of the name's first character
  std::string name() const { return module + "::tests::" + function; }
};

constexpr std::string_view kTestsOpen = "namespace tests {";
constexpr std::string_view kTestsClose = "}  // namespace tests";
constexpr std::string_view kCasePrefix = "  void ";
constexpr std::string_view kCaseSuffix = "() {";

bool is_identifier(std::string_view text) {
  if (text.empty() || !(text[0] >= 'a' && text[0] <= 'z')) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string module_path(const fs::path& source) {
  // .../libs/integrations/src/<top>/<module>.cpp -> <top>::<module>
  return source.parent_path().filename().string() + "::" + source.stem().string();
}

std::string backslashed(const fs::path& relative) {
  std::string text = relative.generic_string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

bool read_cases(const fs::path& root, const fs::path& source, std::vector<Case>& cases) {
  std::ifstream in(source);
  if (!in) {
    std::cerr << "generate_registry: cannot read " << source << '\n';
    return false;
  }
  const std::string module = module_path(source);
  const std::string relative = backslashed(fs::relative(source, root));
  bool inside = false;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (!inside) {
      inside = line == kTestsOpen;
      continue;
    }
    if (line == kTestsClose) break;
    const std::string_view text(line);
    if (!text.starts_with(kCasePrefix) || !text.ends_with(kCaseSuffix)) continue;
    const auto function =
        text.substr(kCasePrefix.size(), text.size() - kCasePrefix.size() - kCaseSuffix.size());
    if (!is_identifier(function)) continue;
    cases.push_back({module, std::string(function), relative, number, kCasePrefix.size() + 1});
  }
  return true;
}

std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

std::string render(const std::vector<Case>& cases) {
  std::ostringstream out;
  out << "// Generated from the module sources by generate_registry; do not edit.\n"
         "#include <array>\n#include <optional>\n\n#include \"integrations/harness.hpp\"\n\n";
  for (const Case& c : cases) {
    out << "namespace integrations::" << c.module << "::tests {\n  void " << c.function
        << "();\n}\n";
  }
  out << "\nnamespace integrations {\nnamespace registry {\n"
         "  template <void (*Body)()>\n"
         "  harness::RunResult run_case() {\n"
         "    Body();\n"
         "    return harness::assert_test_result();\n"
         "  }\n\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    out << "  inline constexpr harness::RegisteredTest case_" << i << "{\n"
        << "      .name = \"" << c.name() << "\",\n"
        << "      .ignore = false,\n"
        << "      .ignore_message = std::nullopt,\n"
        << "      .source_path = \"" << escaped(c.source_path) << "\",\n"
        << "      .start_line = " << c.line << ",\n"
        << "      .start_col = " << c.column << ",\n"
        << "      .end_line = " << c.line << ",\n"
        << "      .end_col = " << c.column + c.function.size() << ",\n"
        << "      .expected_failure = {},\n"
        << "      .kind = harness::TestKind::Unit,\n"
        << "      .run = &run_case<&" << c.module << "::tests::" << c.function << ">};\n";
  }
  out << "}  // namespace registry\n\n"
      << "inline constexpr std::array<const harness::RegisteredTest*, " << cases.size()
      << "> TEST_REGISTRY = {";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    out << (i == 0 ? "" : ",") << "\n    &registry::case_" << i;
  }
  out << "};\n\n}  // namespace integrations\n";
  return out.str();
}

void write_if_changed(const fs::path& output, const std::string& content) {
  std::ifstream existing(output, std::ios::binary);
  std::ostringstream old;
  old << existing.rdbuf();
  if (existing && old.str() == content) return;
  fs::create_directories(output.parent_path());
  std::ofstream(output, std::ios::binary) << content;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: generate_registry OUTPUT WORKSPACE_ROOT MODULE_SOURCE...\n";
    return 2;
  }
  const fs::path root = argv[2];
  std::vector<Case> cases;
  for (int i = 3; i < argc; ++i) {
    if (!read_cases(root, argv[i], cases)) return 1;
  }
  // std::string compares through char_traits<char>, which orders bytes as unsigned values.
  std::sort(cases.begin(), cases.end(),
            [](const Case& a, const Case& b) { return a.name() < b.name(); });
  const auto duplicate =
      std::adjacent_find(cases.begin(), cases.end(),
                         [](const Case& a, const Case& b) { return a.name() == b.name(); });
  if (duplicate != cases.end()) {
    std::cerr << "generate_registry: case registered twice: " << duplicate->name() << '\n';
    return 1;
  }
  write_if_changed(argv[1], render(cases));
}
