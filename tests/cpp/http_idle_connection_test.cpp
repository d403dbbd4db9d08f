// Connections the engines keep for reuse are closed once an engine has had no transfers for its
// idle time, even when no new request comes; a transfer that runs longer is never cut.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "http/curl_engine.hpp"
#include "http/http_client.hpp"
#include "http_test_server.hpp"
#include "runtime/runtime.hpp"

namespace vantor::http {
namespace {

using namespace std::chrono_literals;
using test_support::Exchange;
using test_support::http_chunk;
using test_support::http_reply;
using test_support::LoopbackServer;

constexpr auto kIdle = 300ms;

std::shared_ptr<HttpClient> make_client() {
  auto client = HttpClient::create({});
  EXPECT_TRUE(client) << client.error().to_string();
  return *client;
}

boost::asio::awaitable<bool> reply_with_target(Exchange& exchange) {
  const std::string reply = http_reply(200, "OK", exchange.request.target);
  co_return co_await exchange.write(reply);
}

class IdleConnections : public ::testing::Test {
 protected:
  IdleConnections() { detail::set_idle_connection_time(runtime_.context(), kIdle); }

  template <class T>
  T run(Task<T> task) {
    return runtime_.block_on(std::move(task));
  }

  // Sends `count` requests at once and waits for them all; how many got their own path back.
  int burst(HttpClient& client, const LoopbackServer& server, int count) {
    std::atomic<int> answered_right{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < count; ++i) {
      const std::string path = "/burst/" + std::to_string(i);
      runtime_.spawn(client.get(server.url(path)), [&, path](TaskOutcome<Result<HttpResponse>> outcome) {
        if (outcome.value && outcome.value->ok() && (*outcome.value)->body() == path) ++answered_right;
        ++finished;
      });
    }
    EXPECT_TRUE(LoopbackServer::eventually([&] { return finished == count; }, 30s));
    return answered_right;
  }

  Runtime runtime_{RuntimeOptions{.worker_threads = 2}};
};

TEST_F(IdleConnections, CloseWithoutANewRequestAndTheNextRequestOpensAnother) {
  LoopbackServer server(reply_with_target);
  auto client = make_client();
  ASSERT_TRUE(run(client->get(server.url("/first"))));
  EXPECT_EQ(server.open_connections(), 1);  // kept for reuse meanwhile
  EXPECT_TRUE(LoopbackServer::eventually([&] { return server.open_connections() == 0; }));

  for (int round = 0; round < 2; ++round) {  // the engine closes what it keeps again and again
    auto reply = run(client->get(server.url("/later")));
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->body(), "/later");
    EXPECT_EQ(server.connections(), 2 + round);
    EXPECT_TRUE(LoopbackServer::eventually([&] { return server.open_connections() == 0; }));
  }
}

TEST_F(IdleConnections, ATransferLongerThanTheIdleTimeIsNotCut) {
  constexpr int kPieces = 20;
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    if (exchange.request.target != "/slow") co_return co_await reply_with_target(exchange);
    const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    bool connected = co_await exchange.write(head);
    for (int i = 0; i < kPieces && connected; ++i) {
      co_await exchange.pause(50ms);
      connected = co_await exchange.write(http_chunk("x"));
    }
    co_return connected && co_await exchange.write(http_chunk(""));
  });
  auto client = make_client();
  // The first request leaves the engine idle, so its idle time runs out during the slow one.
  ASSERT_TRUE(run(client->get(server.url("/first"))));
  auto body = run([&]() -> Task<std::optional<std::string>> {
    Result<HttpStream> stream = co_await client->get_stream(server.url("/slow"));
    if (!stream) co_return std::nullopt;
    std::string seen;
    while (true) {
      auto piece = co_await stream->next_piece();
      if (!piece) co_return std::nullopt;
      if (!*piece) co_return seen;
      seen += **piece;
    }
  }());
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, std::string(kPieces, 'x'));
  EXPECT_TRUE(LoopbackServer::eventually([&] { return server.open_connections() == 0; }));
}

TEST_F(IdleConnections, BurstEnginesCloseTheirsAndLaterBurstsAreServed) {
  LoopbackServer server(reply_with_target);
  auto client = make_client();
  const int count = static_cast<int>(detail::kTransfersPerEngine) + 40;
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(burst(*client, server, count), count);
    EXPECT_TRUE(LoopbackServer::eventually([&] { return server.open_connections() == 0; }));
  }
  ASSERT_TRUE(run(client->get(server.url("/after"))));
}

TEST(IdleConnectionsShutdown, TheWaitToCloseNeitherKeepsARuntimeRunningNorDelaysItsEnd) {
  LoopbackServer server(reply_with_target);
  auto client = make_client();
  {
    // Nothing left to run but the wait: a current-thread runtime says it ran out of work at once.
    Runtime runtime(RuntimeOptions{.mode = RuntimeOptions::Mode::CurrentThread});
    ASSERT_TRUE(runtime.block_on(client->get(server.url("/current-thread"))));
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(runtime.wait_until([] { return false; }, started + 20s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  {
    std::optional<Runtime> runtime;
    runtime.emplace(RuntimeOptions{.worker_threads = 2});
    ASSERT_TRUE(runtime->block_on(client->get(server.url("/threads"))));
    const auto started = std::chrono::steady_clock::now();
    runtime.reset();  // with its engine's wait to close pending
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
  // Both runtimes' engines closed their connections as they ended.
  EXPECT_TRUE(LoopbackServer::eventually([&] { return server.open_connections() == 0; }));
}

}  // namespace
}  // namespace vantor::http
