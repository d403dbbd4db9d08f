// Requests per second of small keep-alive POSTs through HttpClient to a loopback server, with one
// request and with 64 requests in flight, and one after another inside a task. Read items_per_second.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <curl/curl.h>

#include "http/http_client.hpp"
#include "runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;

// Answers every request on a connection with the same small JSON reply, keeping it alive.
class KeepAliveServer {
 public:
  KeepAliveServer() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~KeepAliveServer() {
    io_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/v1/chat"; }

 private:
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }

  static asio::awaitable<void> serve(asio::ip::tcp::socket socket) {
    static const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n\r\n{\"ok\":true}";
    std::string buffer;
    try {
      while (true) {
        const std::size_t head = co_await asio::async_read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                                 asio::use_awaitable);
        std::size_t length = 0;
        const std::size_t at = buffer.find("Content-Length: ");
        if (at != std::string::npos && at < head) length = std::stoul(buffer.substr(at + 16));
        if (buffer.size() < head + length)
          co_await asio::async_read(socket, asio::dynamic_buffer(buffer), asio::transfer_exactly(head + length - buffer.size()),
                                    asio::use_awaitable);
        buffer.erase(0, head + length);
        co_await asio::async_write(socket, asio::buffer(reply), asio::use_awaitable);
      }
    } catch (const boost::system::system_error&) {
    }
  }

  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

void BM_KeepAlivePost(benchmark::State& state) {
  const int in_flight = static_cast<int>(state.range(0));
  KeepAliveServer server;
  vantor::Runtime runtime(vantor::RuntimeOptions{.worker_threads = 2});
  vantor::http::HttpClientOptions options;
  options.default_headers.set("Authorization", "Bearer sk-bench");
  auto client = *vantor::http::HttpClient::create(options);
  const std::string url = server.url();
  const std::string body = R"({"model":"gpt-5.2","messages":[{"role":"user","content":"hi"}]})";

  std::mutex mutex;
  std::condition_variable all_done;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    int remaining = in_flight;
    for (int i = 0; i < in_flight; ++i) {
      runtime.spawn(client->post_json(url, body), [&](vantor::TaskOutcome<vantor::Result<vantor::http::HttpResponse>> outcome) {
        if (!outcome.value || !outcome.value->ok()) ++failures;
        std::lock_guard lock(mutex);
        if (--remaining == 0) all_done.notify_one();
      });
    }
    std::unique_lock lock(mutex);
    all_done.wait(lock, [&] { return remaining == 0; });
  }
  state.SetItemsProcessed(state.iterations() * in_flight);
  if (failures > 0) state.SkipWithError("some requests failed");
}

BENCHMARK(BM_KeepAlivePost)->Arg(1)->Arg(64)->UseRealTime()->MinTime(2.0);

// One request in flight as a provider's own task makes them: one after another inside one task,
// on a runtime with worker threads (arg 2) or on a current-thread runtime that the benchmark's
// thread drives while it waits (arg 0), so no hand-over to or from the benchmark's thread is timed.
void BM_KeepAlivePostInTask(benchmark::State& state) {
  constexpr int kRequestsPerTask = 100;
  const auto workers = static_cast<std::size_t>(state.range(0));
  KeepAliveServer server;
  vantor::Runtime runtime(workers == 0 ? vantor::RuntimeOptions{.mode = vantor::RuntimeOptions::Mode::CurrentThread}
                                       : vantor::RuntimeOptions{.worker_threads = workers});
  vantor::http::HttpClientOptions options;
  options.default_headers.set("Authorization", "Bearer sk-bench");
  auto client = *vantor::http::HttpClient::create(options);
  const std::string url = server.url();
  const std::string body = R"({"model":"gpt-5.2","messages":[{"role":"user","content":"hi"}]})";

  auto requests = [&]() -> vantor::Task<int> {
    int failures = 0;
    for (int i = 0; i < kRequestsPerTask; ++i) {
      vantor::Result<vantor::http::HttpResponse> reply = co_await client->post_json(url, body);
      if (!reply || !reply->is_success()) ++failures;
    }
    co_return failures;
  };
  int failures = 0;
  for (auto _ : state) failures += runtime.block_on(requests());
  state.SetItemsProcessed(state.iterations() * kRequestsPerTask);
  if (failures > 0) state.SkipWithError("some requests failed");
}

BENCHMARK(BM_KeepAlivePostInTask)->Arg(2)->Arg(0)->UseRealTime()->MinTime(2.0);

// For scale: the same request with one blocking curl easy handle on the benchmark's own thread
// (no runtime, no thread hand-offs), the floor of what the engine adds to.
void BM_BlockingCurlReference(benchmark::State& state) {
  KeepAliveServer server;
  CURL* easy = curl_easy_init();
  const std::string url = server.url();
  const std::string body = R"({"model":"gpt-5.2","messages":[{"role":"user","content":"hi"}]})";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
  for (auto _ : state) {
    if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("request failed");
  }
  state.SetItemsProcessed(state.iterations());
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

BENCHMARK(BM_BlockingCurlReference)->UseRealTime()->MinTime(2.0);

}  // namespace
