// Streamed replies through HttpClient against the bench nginx (bench/nginx, started inside
// scripts/in-test-netns as bench/run does), each the canned 61.6 KB SSE body. Without a server at
// $VANTOR_BENCH_STREAM_URL (by default the bench nginx's SSE endpoint) both are skipped.
//
// BM_ConcurrentStreams: memory of 1,000 streams at once. Each run starts a fresh runtime, opens
// every stream at once, leaves them unread until each transfer has buffered what it will before
// pausing, then reads them all to their ends. Counters, in MB of resident memory above the run's
// start (the allocator's free memory is handed back first, so that runs do not borrow each other's):
//   held_MB       every stream open, none read: what the transfers hold while their readers lag
//   held_heap_MB  the same as the allocator counts it: memory in use, without what it keeps free
//   peak_MB       the highest seen from the first request to the last byte read
//   streams/s     opening and reading all of them
//
// BM_StreamOneAfterAnother: the time of one stream read whole as fast as it comes, one after
// another inside a task (the per-call streamed scenario of the suite, without Python).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/http_client.hpp"
#include "runtime/runtime.hpp"

namespace {

using namespace std::chrono_literals;
using vantor::Result;
using vantor::TaskOutcome;
using vantor::http::HttpStream;

constexpr std::size_t kBodyBytes = 61593;  // bench/nginx/canned/stream.sse

std::string stream_url() {
  const char* url = std::getenv("VANTOR_BENCH_STREAM_URL");
  return url != nullptr && *url != '\0' ? url : "http://127.0.0.1:18080/stream/v1/chat/completions";
}

double heap_in_use_mb() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Counts finished tasks; the benchmark thread samples memory while it waits for all of them.
class Countdown {
 public:
  explicit Countdown(int count) : left_(count) {}
  void done() {
    std::lock_guard lock(mutex_);
    if (--left_ == 0) changed_.notify_all();
  }
  // Waits for every task, calling `sample` every few milliseconds meanwhile; false on time-out.
  template <class Sample>
  bool wait(Sample sample, std::chrono::seconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    std::unique_lock lock(mutex_);
    while (left_ > 0) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      changed_.wait_for(lock, 5ms);
      sample();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int left_;
};

vantor::Task<Result<std::size_t>> read_to_end(HttpStream stream) {
  std::size_t bytes = 0;
  while (true) {
    Result<std::optional<std::string>> piece = co_await stream.next_piece();
    if (!piece) co_return std::move(piece).error();
    if (!*piece) co_return bytes;
    bytes += (*piece)->size();
  }
}

void BM_ConcurrentStreams(benchmark::State& state) {
  const int streams = static_cast<int>(state.range(0));
  const std::string url = stream_url();
  const std::string body = R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Say hello."}],"stream":true})";
  vantor::http::HttpClientOptions options;
  options.default_headers.set("Authorization", "Bearer bench-key");
  auto client = *vantor::http::HttpClient::create(options);

  std::vector<double> held;
  std::vector<double> held_heap;
  std::vector<double> peak;
  for (auto _ : state) {
    malloc_trim(0);
    // As many workers as the Python asynchronous client has on a machine of four cores or more.
    vantor::Runtime runtime(vantor::RuntimeOptions{.worker_threads = 4});
    const double base = resident_mb();
    const double heap_base = heap_in_use_mb();
    double highest = base;
    auto sample = [&] { highest = std::max(highest, resident_mb()); };
    const auto start = std::chrono::steady_clock::now();

    std::vector<std::optional<Result<HttpStream>>> opened(streams);
    Countdown heads(streams);
    for (int i = 0; i < streams; ++i) {
      runtime.spawn(client->post_stream(url, body), [&, i](TaskOutcome<Result<HttpStream>> outcome) {
        if (outcome.value) opened[i].emplace(std::move(*outcome.value));
        heads.done();
      });
    }
    if (!heads.wait(sample, 60s)) {
      state.SkipWithError("the streams did not open in time");
      return;
    }
    for (const auto& stream : opened) {
      if (!stream || !*stream || (*stream)->status() != 200) {
        state.SkipWithError(("no stream from " + url + " (is the bench nginx running?)").c_str());
        return;
      }
    }
    // Unread: each transfer fills its buffer up to the pause threshold, or takes the whole body.
    for (int i = 0; i < 60; ++i) {
      std::this_thread::sleep_for(5ms);
      sample();
    }
    held.push_back(resident_mb() - base);
    held_heap.push_back(heap_in_use_mb() - heap_base);

    std::atomic<int> short_reads{0};
    Countdown bodies(streams);
    for (auto& stream : opened) {
      runtime.spawn(read_to_end(std::move(**stream)), [&](TaskOutcome<Result<std::size_t>> outcome) {
        if (!outcome.value || !*outcome.value || **outcome.value != kBodyBytes) ++short_reads;
        bodies.done();
      });
    }
    opened.clear();
    if (!bodies.wait(sample, 60s) || short_reads > 0) {
      state.SkipWithError("some streams did not arrive whole");
      return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    peak.push_back(highest - base);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  state.counters["held_MB"] = median(held);
  state.counters["held_heap_MB"] = median(held_heap);
  state.counters["peak_MB"] = median(peak);
  state.counters["streams/s"] = benchmark::Counter(static_cast<double>(streams) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}

BENCHMARK(BM_ConcurrentStreams)->Arg(1000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_StreamOneAfterAnother(benchmark::State& state) {
  constexpr int kStreamsPerTask = 20;
  const std::string url = stream_url();
  const std::string body = R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Say hello."}],"stream":true})";
  vantor::http::HttpClientOptions options;
  options.default_headers.set("Authorization", "Bearer bench-key");
  auto client = *vantor::http::HttpClient::create(options);
  vantor::Runtime runtime(vantor::RuntimeOptions{.worker_threads = 2});

  auto streams = [&]() -> vantor::Task<int> {
    int failures = 0;
    for (int i = 0; i < kStreamsPerTask; ++i) {
      Result<HttpStream> stream = co_await client->post_stream(url, body);
      if (!stream || stream->status() != 200) {
        ++failures;
        continue;
      }
      Result<std::size_t> bytes = co_await read_to_end(std::move(*stream));
      if (!bytes || *bytes != kBodyBytes) ++failures;
    }
    co_return failures;
  };
  for (auto _ : state) {
    if (runtime.block_on(streams()) > 0) {
      state.SkipWithError(("no whole stream from " + url + " (is the bench nginx running?)").c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kStreamsPerTask);
  state.SetBytesProcessed(state.iterations() * kStreamsPerTask * static_cast<std::int64_t>(kBodyBytes));
}

BENCHMARK(BM_StreamOneAfterAnother)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace
