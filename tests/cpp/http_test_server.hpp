// A tiny HTTP/1.1 server on 127.0.0.1 (a port of its own choosing) for the engine tests. Each
// request is answered by a coroutine of the test, which writes raw bytes, so a test can send
// anything: a well-formed reply, a stall, garbage, an endless stream.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include "http/headers.hpp"

namespace vantor::test_support {

struct ReceivedRequest {
  std::string method;
  std::string target;
  http::HttpHeaders headers;
  std::string body;
};

class Exchange {
 public:
  Exchange(boost::asio::ip::tcp::socket& socket, const ReceivedRequest& request, std::atomic<std::size_t>& written,
           std::atomic<bool>& client_gone)
      : request(request), socket_(socket), written_(written), client_gone_(client_gone) {}

  const ReceivedRequest& request;

  // Writes all of `bytes`; false once the client has gone away.
  boost::asio::awaitable<bool> write(std::string_view bytes) {
    boost::system::error_code ec;
    std::size_t n = co_await boost::asio::async_write(socket_, boost::asio::buffer(bytes.data(), bytes.size()),
                                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    written_ += n;
    if (ec) client_gone_ = true;
    co_return !ec;
  }

  boost::asio::awaitable<void> pause(std::chrono::milliseconds duration) {
    boost::asio::steady_timer timer(socket_.get_executor(), duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
  }

 private:
  boost::asio::ip::tcp::socket& socket_;
  std::atomic<std::size_t>& written_;
  std::atomic<bool>& client_gone_;
};

// A whole HTTP/1.1 reply with a Content-Length.
inline std::string http_reply(int status, std::string_view reason, std::string_view body,
                              std::vector<std::string> headers = {}) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + (reason.empty() ? " " : " " + std::string(reason)) + "\r\n";
  for (const std::string& header : headers) out += header + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

// One chunk of a chunked body ("" gives the last chunk).
inline std::string http_chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

class LoopbackServer {
 public:
  // Answers one request; returns whether the connection may serve another.
  using Handler = std::function<boost::asio::awaitable<bool>(Exchange&)>;

  explicit LoopbackServer(Handler handler)
      : handler_(std::move(handler)), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    boost::asio::co_spawn(io_, accept_loop(), boost::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }

  ~LoopbackServer() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
  }

  int connections() const { return connections_; }
  // Connections accepted and not yet ended (by either side).
  int open_connections() const { return connections_ - ended_connections_; }
  std::size_t bytes_written() const { return written_; }
  // Set when a write failed because the client had closed or reset the connection.
  bool client_went_away() const { return client_went_away_; }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits (in real time, bounded) until `condition` holds.
  template <class Condition>
  static bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  boost::asio::awaitable<void> accept_loop() {
    while (true) {
      boost::asio::ip::tcp::socket socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
      ++connections_;
      boost::asio::co_spawn(io_, serve(std::move(socket)), boost::asio::detached);
    }
  }

  boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket) {
    std::string buffer;
    try {
      while (true) {
        std::size_t head_end = co_await boost::asio::async_read_until(socket, boost::asio::dynamic_buffer(buffer), "\r\n\r\n",
                                                                      boost::asio::use_awaitable);
        ReceivedRequest request = parse_head(std::string_view(buffer).substr(0, head_end));
        buffer.erase(0, head_end);
        std::size_t length = 0;
        if (auto value = request.headers.get("Content-Length")) length = std::stoul(std::string(*value));
        if (buffer.size() < length)
          co_await boost::asio::async_read(socket, boost::asio::dynamic_buffer(buffer),
                                           boost::asio::transfer_exactly(length - buffer.size()), boost::asio::use_awaitable);
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        Exchange exchange(socket, request, written_, client_went_away_);
        const bool keep_alive = co_await handler_(exchange);
        if (!keep_alive) break;
      }
    } catch (const boost::system::system_error&) {
      // The client closed the connection between requests.
    }
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    ++ended_connections_;
  }

  static ReceivedRequest parse_head(std::string_view head) {
    ReceivedRequest request;
    std::size_t line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    const std::size_t first = line.find(' ');
    const std::size_t second = line.find(' ', first + 1);
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    std::size_t at = line_end + 2;
    while (at < head.size()) {
      const std::size_t end = head.find("\r\n", at);
      std::string_view header = head.substr(at, end - at);
      at = end + 2;
      if (header.empty()) break;
      const std::size_t colon = header.find(':');
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.add(std::string(header.substr(0, colon)), std::string(value));
    }
    return request;
  }

  Handler handler_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::atomic<int> ended_connections_{0};
  std::atomic<std::size_t> written_{0};
  std::atomic<bool> client_went_away_{false};
  mutable std::mutex mutex_;
  std::vector<ReceivedRequest> requests_;
};

}  // namespace vantor::test_support
