// Throughput of the REST order readers on a full page of orders (250, the REST page maximum),
// from answer text to records, next to the JSON parse alone so the readers' own cost shows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "integrations/json.hpp"
#include "integrations/shopify/http_client.hpp"

namespace {

namespace json = integrations::json;
namespace http_client = integrations::shopify::http_client;

constexpr int kOrdersPerPage = 250;

// An order as the shop sends it, with the members the readers skip over as well.
std::string order_text(int index) {
  const std::string n = std::to_string(index);
  std::string order = R"({"id":)";
  order.append(std::to_string(5000000000000 + index))
      .append(R"(,"name":"#)")
      .append(n)
      .append(R"(","email":"buyer)")
      .append(n)
      .append(R"(@example.com","created_at":"2024-03-01T12:00:00-05:00",)")
      .append(R"("currency":"EUR","total_price":"129.90","financial_status":"paid",)")
      .append(R"("fulfillment_status":)")
      .append(index % 3 == 0 ? R"("fulfilled")" : "null")
      .append(R"(,"tags":"quor-vel, vip , wholesale,\u00a0spring-2024",)")
      .append(R"("line_items":[{"id":1,"product_id":987654321,"quantity":2,"title":"Card"}],)")
      .append(R"("customer":{"id":)")
      .append(std::to_string(7000000000 + index))
      .append(R"(,"first_name":"Jane","last_name":"Doe","email":"jane)")
      .append(n)
      .append(R"(@example.com","tags":"","orders_count":3}})");
  return order;
}

const std::string& page_text() {
  static const std::string text = [] {
    std::string page = R"({"orders":[)";
    for (int i = 0; i < kOrdersPerPage; ++i) {
      if (i > 0) page += ',';
      page += order_text(i);
    }
    page += "]}";
    return page;
  }();
  return text;
}

void report_orders(benchmark::State& state) {
  state.counters["orders"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kOrdersPerPage, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(page_text().size()));
}

json::Value parsed_page() {
  auto value = json::parse(page_text());
  if (!value) std::abort();
  return std::move(*value);
}

void BM_ParseJsonOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(parsed_page());
  report_orders(state);
}
BENCHMARK(BM_ParseJsonOnly);

void BM_ParseOrdersResponse(benchmark::State& state) {
  for (auto _ : state) {
    const auto orders = http_client::parse_orders_response(parsed_page());
    if (orders.size() != kOrdersPerPage) state.SkipWithError("wrong order count");
    benchmark::DoNotOptimize(orders.data());
  }
  report_orders(state);
}
BENCHMARK(BM_ParseOrdersResponse);

void BM_ParseTaggedOrdersResponse(benchmark::State& state) {
  for (auto _ : state) {
    const auto orders = http_client::parse_tagged_orders_response(parsed_page());
    if (orders.size() != kOrdersPerPage) state.SkipWithError("wrong order count");
    benchmark::DoNotOptimize(orders.data());
  }
  report_orders(state);
}
BENCHMARK(BM_ParseTaggedOrdersResponse);

}  // namespace

BENCHMARK_MAIN();
