// The dynamic JSON value next to nlohmann/json and RapidJSON's DOM, in one run:
// - the six documents read, written compactly and written prettily, against nlohmann, RapidJSON
//   with its default flags and RapidJSON with full-precision numbers (the like of our reading);
// - the heap each parsed document holds, by the C library's count;
// - member iteration with typed reads, and building a 100,000-member object in random order
//   against reading the same object;
// - generated documents of 1, 10, 100 and 500 MB: reading, writing and teardown;
// - a process's first parse, each in a fresh process.
//
//   json_bench [folder] [--skip-scaling] [--skip-cold] [benchmark flags]
//
// The folder holds the six documents; without it the environment variable JSON_BENCH_DIR names
// it, and without that the copies kept in the repository's bench/data are read. The Google
// Benchmark part runs 5 repetitions by default and its closing table compares medians; the
// scaling and first-parse tables interleave the libraries repetition by repetition and report
// medians, so a busy machine slows all of them alike.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "integrations/json.hpp"
#include "slab.hpp"  // the reader's count of the slabs it maps apart from the heap

namespace {

namespace json = integrations::json;
using Clock = std::chrono::steady_clock;

const char* const kFiles[] = {"twitter.json",       "citm_catalog.json", "canada.json",
                              "github_events.json", "gsoc-2018.json",    "apache_builds.json"};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

double median(std::vector<double> samples) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const std::size_t middle = samples.size() / 2;
  return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- the libraries behind one shape ----

struct Ours {
  using Document = std::unique_ptr<json::Value>;
  static Document parse(const std::string& text) {
    return std::make_unique<json::Value>(*json::parse(text));
  }
  static std::string compact(const Document& value) { return json::to_compact(*value); }
  static std::string pretty(const Document& value) { return json::to_pretty(*value); }
};

struct Nlohmann {
  using Document = std::unique_ptr<nlohmann::json>;
  static Document parse(const std::string& text) {
    return std::make_unique<nlohmann::json>(nlohmann::json::parse(text));
  }
  static std::string compact(const Document& value) { return value->dump(); }
  static std::string pretty(const Document& value) { return value->dump(2); }
};

// RapidJSON writes into its own buffer; the text is then copied into a string, which is what
// a caller that wants a std::string pays.
template <unsigned kParseFlags>
struct Rapid {
  using Document = std::unique_ptr<rapidjson::Document>;
  static Document parse(const std::string& text) {
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse<kParseFlags>(text.data(), text.size());
    return document;
  }
  template <typename Writer>
  static std::string write(const Document& document) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    if constexpr (std::is_same_v<Writer, rapidjson::PrettyWriter<rapidjson::StringBuffer>>) {
      writer.SetIndent(' ', 2);
    }
    document->Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
  }
  static std::string compact(const Document& document) {
    return write<rapidjson::Writer<rapidjson::StringBuffer>>(document);
  }
  static std::string pretty(const Document& document) {
    return write<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(document);
  }
};
using RapidDefault = Rapid<rapidjson::kParseDefaultFlags>;
using RapidFull = Rapid<rapidjson::kParseFullPrecisionFlag>;

// ---- the six documents ----

template <typename Library>
void parse_benchmark(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    auto value = Library::parse(*text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}

template <typename Library, bool kPretty>
void write_benchmark(benchmark::State& state, const std::string* text) {
  const auto value = Library::parse(*text);
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = kPretty ? Library::pretty(value) : Library::compact(value);
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * written));
}

template <typename Library>
void register_library(const char* name, const std::string& file, const std::string* text,
                      bool with_writers) {
  const std::string suffix = std::string("/") + name + "/" + file;
  benchmark::RegisterBenchmark(("parse" + suffix).c_str(), parse_benchmark<Library>, text)
      ->Unit(benchmark::kMillisecond);
  if (!with_writers) return;
  benchmark::RegisterBenchmark(("compact" + suffix).c_str(), write_benchmark<Library, false>, text)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("pretty" + suffix).c_str(), write_benchmark<Library, true>, text)
      ->Unit(benchmark::kMillisecond);
}

// ---- member iteration with typed reads, and building against reading ----

constexpr std::size_t kMembers = 100'000;

// Keys "member <n>" for n in a shuffled order, each with the value n.
std::vector<std::string> shuffled_keys() {
  std::vector<std::size_t> order(kMembers);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937_64(2026));
  std::vector<std::string> keys;
  keys.reserve(kMembers);
  for (const std::size_t n : order) keys.push_back("member " + std::to_string(n));
  return keys;
}

std::string object_text(const std::vector<std::string>& keys) {
  std::string text = "{";
  for (const std::string& key : keys) {
    if (text.size() > 1) text += ',';
    text += '"' + key + "\":" + key.substr(7);
  }
  return text + "}";
}

void iterate_ours(benchmark::State& state, const std::string* text) {
  const json::Value document = *json::parse(*text);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const json::Member& member : *document.as_object()) {
      sum += member.value().as_u64().value_or(0);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
}

void iterate_rapidjson(benchmark::State& state, const std::string* text) {
  rapidjson::Document document;
  document.Parse(text->data(), text->size());
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (auto member = document.MemberBegin(); member != document.MemberEnd(); ++member) {
      if (member->value.IsUint64()) sum += member->value.GetUint64();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
}

void iterate_nlohmann(benchmark::State& state, const std::string* text) {
  const nlohmann::json document = nlohmann::json::parse(*text);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& [key, value] : document.items()) {
      if (value.is_number_unsigned()) sum += value.get<std::uint64_t>();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
}

void build_ours(benchmark::State& state, const std::vector<std::string>* keys) {
  std::vector<std::uint64_t> numbers;
  for (const std::string& key : *keys) numbers.push_back(std::stoull(key.substr(7)));
  for (auto _ : state) {
    json::ObjectBuilder builder;
    for (std::size_t i = 0; i < keys->size(); ++i) builder.add((*keys)[i], numbers[i]);
    json::Value object(builder.build());
    benchmark::DoNotOptimize(object);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMembers));
}

// ---- the closing table of the Google Benchmark part ----

// A number of the closing table, or "-" for a benchmark the filter left out.
std::string cell(std::optional<double> value, const char* format) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, *value);
  return text;
}

std::optional<double> ratio(std::optional<double> theirs, double ours) {
  return theirs.transform([ours](double time) { return time / ours; });
}

// Shows the runs through the reporter Google Benchmark would have chosen itself, so its format
// and colour flags and its terminal detection hold, and keeps their medians for the closing
// table.
class ComparingReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override { return display_->ReportContext(context); }

  void ReportRuns(const std::vector<Run>& runs) override {
    display_->ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    display_->Finalize();
    print_documents();
    print_members();
  }

 private:
  void print_documents() {
    bool header = false;
    for (const char* file : kFiles) {
      for (const char* op : {"parse", "compact", "pretty"}) {
        const std::optional<double> ours = find(op, "ours", file);
        if (!ours) continue;
        if (!std::exchange(header, true)) print_documents_header();
        const auto nlohmann = find(op, "nlohmann", file);
        const auto rapid = find(op, "rapidjson", file);
        // Full precision changes reading only; RapidJSON writes alike either way.
        const auto full = std::string_view(op) == "parse" ? find(op, "rapidfull", file) : rapid;
        std::printf("%-20s %-8s %9.3f %9s %9s %9s %8s %8s %8s\n", file, op, *ours,
                    cell(nlohmann, "%.3f").c_str(), cell(rapid, "%.3f").c_str(),
                    cell(full, "%.3f").c_str(), cell(ratio(nlohmann, *ours), "%.2f").c_str(),
                    cell(ratio(rapid, *ours), "%.2f").c_str(),
                    cell(ratio(full, *ours), "%.2f").c_str());
      }
    }
  }

  static void print_documents_header() {
    std::printf(
        "\nSix documents: median real time (ms); ratio = other library's time / ours (higher is "
        "better)\n");
    std::printf("%-20s %-8s %9s %9s %9s %9s %8s %8s %8s\n", "file", "op", "ours", "nlohmann",
                "rapid", "rapidfull", "x nlohm", "x rapid", "x rfull");
  }

  void print_members() {
    const auto to_ns = [](double ms) { return ms * 1e6 / static_cast<double>(kMembers); };
    if (const auto ours = find("iterate", "ours", "members")) {
      const auto rapid = find("iterate", "rapidjson", "members");
      std::printf(
          "\nMember iteration with as_u64 over %zu members: ours %.2f ns a member, rapidjson %s, "
          "nlohmann %s; rapid/ours %s\n",
          kMembers, to_ns(*ours), cell(rapid.transform(to_ns), "%.2f").c_str(),
          cell(find("iterate", "nlohmann", "members").transform(to_ns), "%.2f").c_str(),
          cell(ratio(rapid, *ours), "%.2f").c_str());
    }
    if (const auto built = find("build", "ours", "members")) {
      const auto parsed = find("parse", "ours", "members");
      std::printf(
          "Building %zu members in random order: ObjectBuilder %.3f ms, parsing the same object "
          "%s; build/parse %s\n",
          kMembers, *built, cell(parsed, "%.3f ms").c_str(),
          cell(parsed.transform([&](double time) { return *built / time; }), "%.2f").c_str());
    }
  }

  std::optional<double> find(const std::string& op, const std::string& library,
                             const std::string& subject) const {
    const auto found = medians_.find(op + "/" + library + "/" + subject);
    if (found == medians_.end()) return std::nullopt;
    return found->second;
  }

  benchmark::BenchmarkReporter* display_ = benchmark::CreateDefaultDisplayReporter();
  std::map<std::string, double> medians_;
};

// ---- memory of one parsed document ----

// The C library's own tally of the heap in use (its blocks with their size words, mapped blocks
// included), so every library is measured alike, whichever way it asks for memory; plus the
// slabs our reader maps apart from the heap for large texts, which that tally does not see.
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd + json::detail::mapped_slab_bytes();
}

template <typename Parse>
std::size_t heap_held_by(Parse parse, const std::string& text) {
  const std::size_t before = heap_in_use();
  const auto document = parse(text);
  return heap_in_use() - before;
}

void print_memory(const std::map<std::string, std::string>& texts) {
  std::printf(
      "Heap held by one parsed document (bytes in use by the C library's count, with our mapped "
      "slabs); ratio = ours / "
      "rapid\n");
  std::printf("%-20s %11s %11s %11s %11s %7s\n", "file", "ours", "rapid", "rapidfull", "nlohmann",
              "ratio");
  for (const char* file : kFiles) {
    const std::string& text = texts.at(file);
    const std::size_t ours = heap_held_by(Ours::parse, text);
    const std::size_t rapid = heap_held_by(RapidDefault::parse, text);
    const std::size_t full = heap_held_by(RapidFull::parse, text);
    const std::size_t nlohmann = heap_held_by(Nlohmann::parse, text);
    std::printf("%-20s %11zu %11zu %11zu %11zu %7.2f\n", file, ours, rapid, full, nlohmann,
                static_cast<double>(ours) / static_cast<double>(rapid));
  }
  std::printf("\n");
}

// ---- generated documents of growing size ----

// Records like a service's answer: numbers of each kind, short and long texts, an escape and
// non-ASCII text, nested objects and arrays.
std::string generated_document(std::size_t bytes) {
  std::string text = "[";
  text.reserve(bytes + 1024);
  std::mt19937_64 random(bytes);
  char record[768];
  for (std::size_t n = 0; text.size() < bytes; ++n) {
    const auto r = random();
    const int length = std::snprintf(
        record, sizeof record,
        "%s{\"id\":%zu,\"name\":\"user %llu\",\"email\":\"user%llu@example.com\",\"score\":%.6f,"
        "\"balance\":%lld,\"active\":%s,\"tags\":[\"alpha\",\"beta %u\",\"gamma\"],"
        "\"location\":{\"lat\":%.7f,\"lon\":%.7f},\"bio\":\"A line with a \\\"quote\\\", "
        "caf\xc3\xa9 "
        "and %llu more words to make a longer text\",\"parent\":null}",
        n == 0 ? "" : ",", n, static_cast<unsigned long long>(r % 100000),
        static_cast<unsigned long long>(r % 7919), static_cast<double>(r % 1000000) / 977.0,
        static_cast<long long>(r % 2000001) - 1000000, r % 2 ? "true" : "false",
        static_cast<unsigned>(r % 97), static_cast<double>(r % 180000000) / 1e6 - 90.0,
        static_cast<double>((r >> 20) % 360000000) / 1e6 - 180.0,
        static_cast<unsigned long long>(r % 1000));
    text.append(record, static_cast<std::size_t>(length));
  }
  return text + "]";
}

struct ScalingTimes {
  std::vector<double> parse, compact, pretty, teardown;
};

template <typename Library>
void time_library(const std::string& text, ScalingTimes& times, bool writers) {
  auto start = Clock::now();
  auto document = Library::parse(text);
  times.parse.push_back(milliseconds_since(start));
  if (writers) {
    start = Clock::now();
    std::string out = Library::compact(document);
    times.compact.push_back(milliseconds_since(start));
    benchmark::DoNotOptimize(out);
    out = std::string();
    start = Clock::now();
    out = Library::pretty(document);
    times.pretty.push_back(milliseconds_since(start));
    benchmark::DoNotOptimize(out);
  }
  start = Clock::now();
  document.reset();
  times.teardown.push_back(milliseconds_since(start));
}

void print_scaling() {
  std::printf(
      "\nGenerated documents: median ms over interleaved repetitions (throughput of ours in MB/s "
      "of the text read or written); ratio = rapid / ours (higher is better)\n");
  std::printf("%-6s %-9s %10s %10s %10s %9s %8s %8s\n", "MB", "op", "ours", "rapid", "rapidfull",
              "ours MB/s", "x rapid", "x rfull");
  for (const std::size_t megabytes : {1, 10, 100, 500}) {
    const std::string text = generated_document(megabytes << 20);
    std::size_t compact_size = 0;
    std::size_t pretty_size = 0;
    {  // one parse for both sizes, gone before the timings start
      const json::Value parsed = *json::parse(text);
      compact_size = json::to_compact(parsed).size();
      pretty_size = json::to_pretty(parsed).size();
    }
    const int repetitions = megabytes >= 500 ? 3 : megabytes >= 100 ? 5 : 11;
    ScalingTimes ours, rapid, full;
    for (int i = 0; i < repetitions; ++i) {
      time_library<Ours>(text, ours, true);
      time_library<RapidDefault>(text, rapid, true);
      time_library<RapidFull>(text, full, false);
    }
    const auto row = [&](const char* op, const std::vector<double>& a, const std::vector<double>& b,
                         const std::vector<double>* c, std::size_t bytes) {
      const double mine = median(a);
      const double theirs = median(b);
      char full_time[16] = "-";
      char full_ratio[16] = "-";
      if (c != nullptr) {
        std::snprintf(full_time, sizeof full_time, "%.2f", median(*c));
        std::snprintf(full_ratio, sizeof full_ratio, "%.2f", median(*c) / mine);
      }
      const double rate = static_cast<double>(bytes) / 1048576.0 / (mine / 1000.0);
      std::printf("%-6zu %-9s %10.2f %10.2f %10s %9.0f %8.2f %8s\n", megabytes, op, mine, theirs,
                  full_time, rate, theirs / mine, full_ratio);
    };
    row("parse", ours.parse, rapid.parse, &full.parse, text.size());
    row("compact", ours.compact, rapid.compact, nullptr, compact_size);
    row("pretty", ours.pretty, rapid.pretty, nullptr, pretty_size);
    row("teardown", ours.teardown, rapid.teardown, &full.teardown, text.size());
    std::fflush(stdout);
  }
}

// ---- a process's first parse ----

// In the child: reads the file, then times one parse of it and prints the milliseconds.
int first_parse(std::string_view library, const char* path) {
  const std::string text = read_file(path);
  const auto start = Clock::now();
  // The document lives until after the time is printed: its teardown is not part of the parse.
  const auto timed = [&](auto parse) {
    const auto document = parse(text);
    std::printf("%.4f\n", milliseconds_since(start));
  };
  if (library == "ours") {
    timed(Ours::parse);
  } else if (library == "rapid") {
    timed(RapidDefault::parse);
  } else {
    timed(RapidFull::parse);
  }
  return 0;
}

double run_first_parse(const char* library, const std::filesystem::path& path) {
  static const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command =
      "'" + self + "' --first-parse " + std::string(library) + " '" + path.string() + "'";
  FILE* child = popen(command.c_str(), "r");
  if (child == nullptr) return 0.0;
  char line[64] = {};
  const bool read = std::fgets(line, sizeof line, child) != nullptr;
  pclose(child);
  return read ? std::strtod(line, nullptr) : 0.0;
}

void print_first_parse(const std::filesystem::path& folder) {
  constexpr int kProcesses = 15;
  std::printf(
      "\nFirst parse in a fresh process: median ms of %d processes each, interleaved; ratio = "
      "rapid / ours (higher is better)\n",
      kProcesses);
  std::printf("%-20s %9s %9s %9s %8s %8s\n", "file", "ours", "rapid", "rapidfull", "x rapid",
              "x rfull");
  for (const char* file : kFiles) {
    const auto path = folder / file;
    std::vector<double> ours, rapid, full;
    for (int i = 0; i < kProcesses; ++i) {
      ours.push_back(run_first_parse("ours", path));
      rapid.push_back(run_first_parse("rapid", path));
      full.push_back(run_first_parse("full", path));
    }
    const double mine = median(ours);
    std::printf("%-20s %9.3f %9.3f %9.3f %8.2f %8.2f\n", file, mine, median(rapid), median(full),
                median(rapid) / mine, median(full) / mine);
  }
}

// ---- the command line ----

struct Options {
  bool scaling = true;
  bool first_parse = true;
};

// This program's own flags; one table drives their parsing and --help.
struct Flag {
  std::string_view name;
  bool Options::*part;
  std::string_view help;
};
constexpr Flag kFlags[] = {
    {"--skip-scaling", &Options::scaling, "leave out the generated documents of 1 to 500 MB"},
    {"--skip-cold", &Options::first_parse, "leave out the first parse in fresh processes"},
};

// Takes this program's own flags out of `args`; the rest is Google Benchmark's.
Options take_options(std::vector<char*>& args) {
  Options options;
  std::erase_if(args, [&](const char* arg) {
    const auto flag = std::ranges::find(kFlags, std::string_view(arg), &Flag::name);
    if (flag == std::end(kFlags)) return false;
    options.*(flag->part) = false;
    return true;
  });
  return options;
}

void print_help() {
  std::printf(
      "json_bench [folder] [--skip-scaling] [--skip-cold] [benchmark flags]\n\n"
      "  %-16s the folder of the six documents; without it JSON_BENCH_DIR names it, and\n"
      "  %-16s without that the repository's bench/data is read\n",
      "folder", "");
  for (const Flag& flag : kFlags) {
    std::printf("  %-16.*s %.*s\n", static_cast<int>(flag.name.size()), flag.name.data(),
                static_cast<int>(flag.help.size()), flag.help.data());
  }
  std::printf(
      "\nGoogle Benchmark's flags; without --benchmark_repetitions, 5 repetitions run "
      "interleaved\nand only their aggregates are reported:\n");
  benchmark::PrintDefaultHelp();
}

// The folder of the six documents, from what Google Benchmark left of the command line: at most
// one word and no flag, so a mistyped flag is refused rather than read as a folder.
std::expected<std::filesystem::path, std::string> documents_folder(std::span<char* const> rest) {
  for (const std::string_view word : rest) {
    if (word.starts_with("-")) return std::unexpected("unknown option " + std::string(word));
  }
  if (rest.size() > 1) return std::unexpected("one folder at most, not " + std::string(rest[1]));
  if (!rest.empty()) return rest[0];
  if (const char* named = std::getenv("JSON_BENCH_DIR")) return named;
  return INTEGRATIONS_SOURCE_DIR "/bench/data";
}

// Repetitions default to 5 with only the aggregates reported, unless the command line says
// otherwise; the repetitions of all benchmarks run in a shuffled order, so a change of load on
// a shared machine falls on every library alike.
void add_defaults(std::vector<char*>& args) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  const bool has_repetitions = std::any_of(args.begin(), args.end(), [](const char* arg) {
    return std::string_view(arg).starts_with("--benchmark_repetitions");
  });
  if (!has_repetitions) {
    args.insert(args.begin() + 1, repetitions);
    args.insert(args.begin() + 2, aggregates);
    args.insert(args.begin() + 3, interleaving);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--first-parse") {
    return first_parse(argv[2], argv[3]);
  }
  std::vector<char*> args(argv, argv + argc);
  const Options options = take_options(args);
  add_defaults(args);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data(), print_help);
  const auto folder = documents_folder(std::span(args.data() + 1, args.data() + count));
  if (!folder) {
    std::fprintf(stderr, "json_bench: %s (see --help)\n", folder.error().c_str());
    return 2;
  }

  static std::map<std::string, std::string> texts;
  for (const char* file : kFiles) {
    texts[file] = read_file(*folder / file);
    if (texts[file].empty() || !json::parse(texts[file])) {
      std::fprintf(stderr, "cannot read %s from %s\n", file, folder->c_str());
      return 2;
    }
  }
  print_memory(texts);

  for (const char* file : kFiles) {
    register_library<Ours>("ours", file, &texts[file], true);
    register_library<Nlohmann>("nlohmann", file, &texts[file], true);
    register_library<RapidDefault>("rapidjson", file, &texts[file], true);
    register_library<RapidFull>("rapidfull", file, &texts[file], false);
  }
  static const std::vector<std::string> keys = shuffled_keys();
  static const std::string members = object_text(keys);
  benchmark::RegisterBenchmark("iterate/ours/members", iterate_ours, &members)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("iterate/rapidjson/members", iterate_rapidjson, &members)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("iterate/nlohmann/members", iterate_nlohmann, &members)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("build/ours/members", build_ours, &keys)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("parse/ours/members", parse_benchmark<Ours>, &members)
      ->Unit(benchmark::kMillisecond);

  ComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::fflush(stdout);
  if (options.scaling) print_scaling();
  if (options.first_parse) print_first_parse(*folder);
  return 0;
}
