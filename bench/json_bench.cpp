// Reading and writing speed of the dynamic JSON value next to nlohmann/json and RapidJSON's DOM
// (default flags), and the memory a parsed canada.json costs in each.
//
//   json_bench [folder] [benchmark flags]
//
// The folder holds the six documents; without it the environment variable JSON_BENCH_DIR names
// it, and without that the copies kept in the repository's bench/data are read. Each benchmark
// runs 5 repetitions by default and the closing table compares medians.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "integrations/json.hpp"

// ---- allocation counting: every operator new in the process goes through here ----

namespace {
std::atomic<std::size_t> g_live_requested{0};
std::atomic<std::size_t> g_live_usable{0};

void* counted_allocate(std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  g_live_requested += size;
  g_live_usable += malloc_usable_size(block);
  return block;
}

void counted_free(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  g_live_requested -= size;
  g_live_usable -= malloc_usable_size(block);
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) {
  return counted_allocate(size);
}
void* operator new[](std::size_t size) {
  return counted_allocate(size);
}
void operator delete(void* block, std::size_t size) noexcept {
  counted_free(block, size);
}
void operator delete[](void* block, std::size_t size) noexcept {
  counted_free(block, size);
}
// Unsized deletes cannot know the requested size; only the usable size is tracked for them.
void operator delete(void* block) noexcept {
  if (block == nullptr) return;
  g_live_usable -= malloc_usable_size(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  operator delete(block);
}

// Over-aligned blocks (the reader's slabs).
void* operator new(std::size_t size, std::align_val_t alignment) {
  const auto align = static_cast<std::size_t>(alignment);
  void* block = std::aligned_alloc(align, (size + align - 1) / align * align);
  if (block == nullptr) throw std::bad_alloc();
  g_live_requested += size;
  g_live_usable += malloc_usable_size(block);
  return block;
}
void operator delete(void* block, std::size_t size, std::align_val_t) noexcept {
  counted_free(block, size);
}
void operator delete(void* block, std::align_val_t) noexcept {
  operator delete(block);
}

namespace {

namespace json = integrations::json;

const char* const kFiles[] = {"twitter.json",       "citm_catalog.json", "canada.json",
                              "github_events.json", "gsoc-2018.json",    "apache_builds.json"};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// ---- the three libraries behind one shape ----

struct Ours {
  static json::Value parse(const std::string& text) { return *json::parse(text); }
  static std::string compact(const json::Value& value) { return json::to_compact(value); }
  static std::string pretty(const json::Value& value) { return json::to_pretty(value); }
};

struct Nlohmann {
  static nlohmann::json parse(const std::string& text) { return nlohmann::json::parse(text); }
  static std::string compact(const nlohmann::json& value) { return value.dump(); }
  static std::string pretty(const nlohmann::json& value) { return value.dump(2); }
};

struct Rapid {
  static std::unique_ptr<rapidjson::Document> parse(const std::string& text) {
    auto document = std::make_unique<rapidjson::Document>();
    document->Parse(text.data(), text.size());
    return document;
  }
  template <typename Writer>
  static std::string write(const std::unique_ptr<rapidjson::Document>& document, bool pretty) {
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    if constexpr (std::is_same_v<Writer, rapidjson::PrettyWriter<rapidjson::StringBuffer>>) {
      if (pretty) writer.SetIndent(' ', 2);
    }
    document->Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
  }
  static std::string compact(const std::unique_ptr<rapidjson::Document>& document) {
    return write<rapidjson::Writer<rapidjson::StringBuffer>>(document, false);
  }
  static std::string pretty(const std::unique_ptr<rapidjson::Document>& document) {
    return write<rapidjson::PrettyWriter<rapidjson::StringBuffer>>(document, true);
  }
};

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

// ---- memory of one parsed document ----

struct Footprint {
  std::size_t requested = 0;
  std::size_t usable = 0;
};

Footprint ours_footprint(const std::string& text) {
  const std::size_t requested_before = g_live_requested;
  const std::size_t usable_before = g_live_usable;
  auto value = std::make_unique<json::Value>(*json::parse(text));
  return {g_live_requested - requested_before, g_live_usable - usable_before};
}

std::size_t rapid_footprint(const std::string& text) {
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  return sizeof(document) + document.GetAllocator().Capacity();
}

// ---- the closing table ----

class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf(
        "\nMedian real time (ms); ratio = other library's time / ours (higher is better)\n");
    std::printf("%-20s %-8s %10s %10s %10s %9s %9s\n", "file", "op", "ours", "nlohmann",
                "rapidjson", "x nlohm", "x rapid");
    for (const char* file : kFiles) {
      for (const char* op : {"parse", "compact", "pretty"}) {
        const double ours = median(op, "ours", file);
        const double nlohmann = median(op, "nlohmann", file);
        const double rapid = median(op, "rapidjson", file);
        if (ours <= 0) continue;
        std::printf("%-20s %-8s %10.3f %10.3f %10.3f %9.2f %9.2f\n", file, op, ours, nlohmann,
                    rapid, nlohmann / ours, rapid / ours);
      }
    }
  }

 private:
  double median(const std::string& op, const std::string& library, const std::string& file) {
    const auto found = medians_.find(op + "/" + library + "/" + file);
    return found == medians_.end() ? 0.0 : found->second;
  }
  std::map<std::string, double> medians_;
};

template <typename Library>
void register_library(const char* name, const std::string& file, const std::string* text) {
  const std::string suffix = std::string("/") + name + "/" + file;
  benchmark::RegisterBenchmark(("parse" + suffix).c_str(), parse_benchmark<Library>, text)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("compact" + suffix).c_str(), write_benchmark<Library, false>, text)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("pretty" + suffix).c_str(), write_benchmark<Library, true>, text)
      ->Unit(benchmark::kMillisecond);
}

// Repetitions default to 5 with only the aggregates reported, unless the command line says
// otherwise.
std::vector<char*> with_defaults(int argc, char** argv) {
  static char repetitions[] = "--benchmark_repetitions=5";
  static char aggregates[] = "--benchmark_report_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  bool has_repetitions = false;
  for (const char* arg : args) {
    has_repetitions =
        has_repetitions || std::string_view(arg).starts_with("--benchmark_repetitions");
  }
  if (!has_repetitions) {
    args.insert(args.begin() + 1, repetitions);
    args.insert(args.begin() + 2, aggregates);
  }
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args = with_defaults(argc, argv);
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  const char* folder = count > 1 ? args[1] : std::getenv("JSON_BENCH_DIR");
  if (folder == nullptr) {
    folder = INTEGRATIONS_SOURCE_DIR "/bench/data";
  }

  static std::map<std::string, std::string> texts;
  for (const char* file : kFiles) {
    texts[file] = read_file(std::filesystem::path(folder) / file);
    if (texts[file].empty() || !json::parse(texts[file])) {
      std::fprintf(stderr, "cannot read %s from %s\n", file, folder);
      return 2;
    }
  }
  for (const char* file : kFiles) {
    register_library<Ours>("ours", file, &texts[file]);
    register_library<Nlohmann>("nlohmann", file, &texts[file]);
    register_library<Rapid>("rapidjson", file, &texts[file]);
  }

  const Footprint ours = ours_footprint(texts["canada.json"]);
  const std::size_t rapid = rapid_footprint(texts["canada.json"]);
  std::printf(
      "canada.json parsed: ours %zu bytes requested (%zu usable), rapidjson %zu bytes; "
      "ratio %.2f requested, %.2f usable\n\n",
      ours.requested, ours.usable, rapid, double(ours.requested) / double(rapid),
      double(ours.usable) / double(rapid));

  ComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
