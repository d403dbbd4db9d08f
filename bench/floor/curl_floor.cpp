// The floor of the per-call benchmarks: a bare libcurl loop that posts the same chat request as the
// Python drivers over one reused easy handle (one kept-alive connection) and keeps the reply bytes,
// doing no JSON work. Nothing a client library does can cost less than this.
//
// Usage: curl_floor --scenario complete|stream --url BASE [--http2] [--cafile PEM]
//                   [--warmup-seconds S] [--repeat-seconds S] [--repeats R] [--fixed-calls N]
// Prints one JSON object: {"calls_per_repeat": N, "per_call_us": [...]}, the same shape the Python
// harness prints, so the suite treats every client alike. With --fixed-calls the counts do not
// depend on the clock: a warm-up of kFixedWarmupCalls calls, then one repeat of exactly N calls, so
// two runs that differ in N differ in nothing else (the profiling stage subtracts one from the other).
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  std::string scenario = "complete";
  std::string url;
  std::string cafile;
  bool http2 = false;
  double warmup_seconds = 0.3;
  double repeat_seconds = 0.5;
  int repeats = 7;
  long fixed_calls = 0;  // 0: sized by the clock
};

// The same count as the Python harness's fixed warm-up.
constexpr long kFixedWarmupCalls = 3;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "curl_floor: %s\n", message.c_str());
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + std::string(arg));
      return argv[++i];
    };
    if (arg == "--scenario") options.scenario = value();
    else if (arg == "--url") options.url = value();
    else if (arg == "--cafile") options.cafile = value();
    else if (arg == "--http2") options.http2 = true;
    else if (arg == "--warmup-seconds") options.warmup_seconds = std::atof(value().c_str());
    else if (arg == "--repeat-seconds") options.repeat_seconds = std::atof(value().c_str());
    else if (arg == "--repeats") options.repeats = std::atoi(value().c_str());
    else if (arg == "--fixed-calls") options.fixed_calls = std::atol(value().c_str());
    else fail("unknown argument " + std::string(arg));
  }
  if (options.url.empty()) fail("--url is required");
  if (options.scenario != "complete" && options.scenario != "stream") fail("unknown scenario " + options.scenario);
  if (options.fixed_calls < 0) fail("--fixed-calls must not be negative");
  return options;
}

std::size_t keep_bytes(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

class Caller {
 public:
  explicit Caller(const Options& options) : stream_(options.scenario == "stream"), handle_(curl_easy_init()) {
    if (handle_ == nullptr) fail("curl_easy_init failed");
    body_ = std::string(R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Say hello."}],"stream":)") +
            (stream_ ? "true}" : "false}");
    url_ = options.url + "/chat/completions";
    headers_ = curl_slist_append(headers_, "Content-Type: application/json");
    headers_ = curl_slist_append(headers_, "Authorization: Bearer bench-key");
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body_.c_str());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, keep_bytes);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &reply_);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_HTTP_VERSION,
                     options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    if (!options.cafile.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, options.cafile.c_str());
  }
  ~Caller() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(handle_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // One request; the reply must be a 200 of the expected kind, so the floor never times an error page.
  void call() {
    reply_.clear();
    const CURLcode code = curl_easy_perform(handle_);
    if (code != CURLE_OK) fail(curl_easy_strerror(code));
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) fail("status " + std::to_string(status));
    const bool looks_right = stream_ ? reply_.ends_with("data: [DONE]\n\n") : reply_.starts_with("{");
    if (!looks_right) fail("unexpected reply body");
  }

 private:
  bool stream_;
  CURL* handle_;
  curl_slist* headers_ = nullptr;
  std::string body_;
  std::string url_;
  std::string reply_;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void print_result(long calls, const std::vector<double>& per_call_us) {
  std::printf("{\"calls_per_repeat\": %ld, \"per_call_us\": [", calls);
  for (std::size_t i = 0; i < per_call_us.size(); ++i) std::printf("%s%.3f", i ? ", " : "", per_call_us[i]);
  std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  {
    Caller caller(options);
    if (options.fixed_calls > 0) {
      for (long i = 0; i < kFixedWarmupCalls; ++i) caller.call();
      const auto start = Clock::now();
      for (long i = 0; i < options.fixed_calls; ++i) caller.call();
      print_result(options.fixed_calls, {seconds_since(start) * 1e6 / static_cast<double>(options.fixed_calls)});
    } else {
      // Warm up (connection, TLS, caches) and learn the cost of a call to size the repeats.
      long warmup_calls = 0;
      const auto warmup_start = Clock::now();
      do {
        caller.call();
        ++warmup_calls;
      } while (seconds_since(warmup_start) < options.warmup_seconds);
      const double estimate = seconds_since(warmup_start) / static_cast<double>(warmup_calls);
      const long calls = std::clamp(static_cast<long>(options.repeat_seconds / estimate), 3L, 200000L);

      std::vector<double> per_call_us;
      for (int r = 0; r < options.repeats; ++r) {
        const auto start = Clock::now();
        for (long i = 0; i < calls; ++i) caller.call();
        per_call_us.push_back(seconds_since(start) * 1e6 / static_cast<double>(calls));
      }
      print_result(calls, per_call_us);
    }
  }
  curl_global_cleanup();
  return 0;
}
