// The built-in model catalog: building it from the compiled-in text (what the first query of a
// process pays), and the queries over the built catalog. Goals: the build under 20 ms, a lookup
// by id under 1 microsecond.
//
//   build-catbench/catalog_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/catalog.hpp"

namespace {

using vantor::models::Catalog;
using vantor::models::catalog;
using vantor::models::catalog_text;

// The process-wide catalog is a one-time initialisation, so the constructor is timed on the same
// embedded text: each iteration parses every line and builds the whole key index.
void BM_CatalogBuild(benchmark::State& state) {
  const std::string_view text = catalog_text();
  std::size_t entries = 0;
  for (auto _ : state) {
    const Catalog built(text);
    entries = built.entries().size();
    benchmark::DoNotOptimize(&built);
  }
  state.counters["entries"] = static_cast<double>(entries);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CatalogBuild)->Unit(benchmark::kMillisecond);

// Keys of each kind the index answers: a full id, an alias, an id without its prefix, and a miss.
constexpr std::string_view kLookupKeys[] = {
    "openai/gpt-4o",
    "eu/gpt-4o-mini",     // an alias
    "claude-sonnet-4-5",  // an id without its prefix
    "no-such-provider/no-such-model",
};

void BM_CatalogFind(benchmark::State& state) {
  const Catalog& built = catalog();
  const std::string_view key = kLookupKeys[state.range(0)];
  state.SetLabel(std::string(key) + (built.find(key) != nullptr ? "" : " (miss)"));
  for (auto _ : state) {
    benchmark::DoNotOptimize(built.find(key));
  }
}
BENCHMARK(BM_CatalogFind)->DenseRange(0, std::size(kLookupKeys) - 1)->Unit(benchmark::kNanosecond);

// The public entry point, with the one-time-initialiser check in front of the lookup.
void BM_GetModelInfo(benchmark::State& state) {
  vantor::models::get_model_info("");  // the catalog is built outside the timing
  for (auto _ : state) {
    benchmark::DoNotOptimize(vantor::models::get_model_info("openai/gpt-4o"));
  }
}
BENCHMARK(BM_GetModelInfo)->Unit(benchmark::kNanosecond);

void BM_ModelsWithCapability(benchmark::State& state) {
  const Catalog& built = catalog();
  std::size_t matches = 0;
  for (auto _ : state) {
    const auto found = built.models_with_capability(/*vision=*/true, /*tools=*/true, std::nullopt);
    matches = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_ModelsWithCapability)->Unit(benchmark::kMicrosecond);

// With the real credential check (the environment), as get_cheapest_model runs it.
void BM_CheapestModel(benchmark::State& state) {
  const Catalog& built = catalog();
  for (auto _ : state) {
    benchmark::DoNotOptimize(built.cheapest_model(200'000, /*needs_vision=*/true, /*needs_tools=*/false));
  }
}
BENCHMARK(BM_CheapestModel)->Unit(benchmark::kMicrosecond);

// The same scan with every provider counted as configured, which leaves the credential check out.
void BM_CheapestModelAllAvailable(benchmark::State& state) {
  const Catalog& built = catalog();
  const vantor::models::CredentialCheck all_available = [](vantor::models::Provider) { return true; };
  for (auto _ : state) {
    benchmark::DoNotOptimize(built.cheapest_model(200'000, true, false, all_available));
  }
}
BENCHMARK(BM_CheapestModelAllAvailable)->Unit(benchmark::kMicrosecond);

}  // namespace
