// Queued replies on the loopback test server (http_test_server.hpp), for driving a provider end to
// end: each request takes the next reply (500 when none is queued) on a connection of its own.
#pragma once

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_test_server.hpp"

namespace vantor::testing {

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;  // written one by one
  bool chunked = false;             // Transfer-Encoding: chunked, one chunk per piece
  bool cut = false;                 // hang up before the body is complete

  static ScriptedReply json(int status, std::string body) {
    return {status, {{"Content-Type", "application/json"}}, {std::move(body)}, false, false};
  }
  static ScriptedReply events(std::vector<std::string> pieces) {
    return {200, {{"Content-Type", "text/event-stream"}}, std::move(pieces), true, false};
  }
};

class ScriptedServer {
 public:
  ScriptedServer() : server_([this](test_support::Exchange& exchange) { return answer(exchange); }) {}

  std::string url(std::string_view path) const { return server_.url(path); }

  void reply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }

  std::vector<test_support::ReceivedRequest> requests() const { return server_.requests(); }

 private:
  boost::asio::awaitable<bool> answer(test_support::Exchange& exchange) {
    ScriptedReply reply{500, {}, {"no reply scripted"}, false, false};
    {
      std::lock_guard lock(mutex_);
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n\r\n";
    } else {
      std::size_t total = reply.cut ? 1 : 0;  // announce a byte that never comes
      for (const std::string& piece : reply.pieces) total += piece.size();
      head += "Content-Length: " + std::to_string(total) + "\r\n\r\n";
    }
    if (!co_await exchange.write(head)) co_return false;
    for (const std::string& piece : reply.pieces) {
      // Named, not a temporary of a conditional: g++ 12 destroys those twice across a co_await.
      const std::string bytes = reply.chunked ? test_support::http_chunk(piece) : piece;
      if (!co_await exchange.write(bytes)) co_return false;
      co_await exchange.pause(std::chrono::milliseconds(2));  // separate pieces on the wire
    }
    if (reply.chunked && !reply.cut) {
      const std::string last_chunk = test_support::http_chunk("");  // named: see runtime/task.hpp
      co_await exchange.write(last_chunk);
    }
    co_return false;
  }

  std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
  test_support::LoopbackServer server_;  // last: its thread stops before the replies go
};

}  // namespace vantor::testing
