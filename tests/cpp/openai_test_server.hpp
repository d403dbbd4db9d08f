// A loopback HTTP server that answers from a script, for the tests that run the OpenAI-style
// providers over real HTTP.
#pragma once

#include <algorithm>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "http_test_server.hpp"

namespace vantor::test_support {

struct ScriptedReply {
  int status;
  std::string body;
  std::vector<std::string> headers = {"Content-Type: application/json"};
};

// Answers the n-th request with the n-th reply of the script; the last one keeps answering.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<ScriptedReply> script)
      : script_(std::move(script)), server_([this](Exchange& exchange) -> boost::asio::awaitable<bool> {
          const std::size_t at = std::min<std::size_t>(next_++, script_.size() - 1);
          const ScriptedReply& reply = script_[at];
          const std::string bytes = http_reply(reply.status, "", reply.body, reply.headers);
          co_return co_await exchange.write(bytes);
        }) {}

  std::string url(std::string_view path) const { return server_.url(path); }
  std::vector<ReceivedRequest> requests() const { return server_.requests(); }

 private:
  std::vector<ScriptedReply> script_;
  std::atomic<std::size_t> next_{0};
  LoopbackServer server_;
};

}  // namespace vantor::test_support
