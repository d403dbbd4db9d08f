// A tiny scripted HTTP/1.1 server on 127.0.0.1 for driving a provider end to end in a C++ test:
// it records every request byte for byte and answers with queued replies, one request per
// connection ("Connection: close"). Loopback only, plain HTTP.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http/headers.hpp"

namespace vantor::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  http::HttpHeaders headers;  // as sent, in order
  std::string body;
};

struct ScriptedReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> pieces;  // written one by one
  bool chunked = false;             // Transfer-Encoding: chunked, one chunk per piece
  bool cut = false;                 // announce one byte more than is sent, then hang up

  static ScriptedReply json(int status, std::string body) {
    return {status, {{"Content-Type", "application/json"}}, {std::move(body)}, false, false};
  }
  static ScriptedReply events(std::vector<std::string> pieces) {
    return {200, {{"Content-Type", "text/event-stream"}}, std::move(pieces), true, false};
  }
};

class LoopbackServer {
 public:
  LoopbackServer() : acceptor_(context_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    stopping_ = true;
    try {  // wake the blocking accept
      boost::asio::ip::tcp::socket poke(context_);
      poke.connect(acceptor_.local_endpoint());
    } catch (...) {
    }
    thread_.join();
  }

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + std::string(path);
  }

  void reply(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (true) {
      boost::asio::ip::tcp::socket socket(context_);
      boost::system::error_code error;
      acceptor_.accept(socket, error);
      if (stopping_) return;
      if (!error) answer(socket);
    }
  }

  void answer(boost::asio::ip::tcp::socket& socket) {
    boost::system::error_code error;
    boost::asio::streambuf buffer;
    const std::size_t head_size = boost::asio::read_until(socket, buffer, "\r\n\r\n", error);
    if (error) return;
    std::string data(boost::asio::buffers_begin(buffer.data()), boost::asio::buffers_end(buffer.data()));
    RecordedRequest request = parse_head(data.substr(0, head_size));
    std::string body = data.substr(head_size);
    std::size_t length = 0;
    if (auto value = request.headers.get("Content-Length")) length = std::stoul(std::string(*value));
    if (body.size() < length) {
      std::string rest(length - body.size(), '\0');
      boost::asio::read(socket, boost::asio::buffer(rest), error);
      if (error) return;
      body += rest;
    }
    request.body = std::move(body);

    ScriptedReply reply{500, {}, {"no reply scripted"}, false, false};
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
      if (!replies_.empty()) {
        reply = std::move(replies_.front());
        replies_.pop_front();
      }
    }
    send(socket, reply);
  }

  static RecordedRequest parse_head(std::string_view head) {
    RecordedRequest request;
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto first_space = request_line.find(' ');
    auto second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    request.target = std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    head.remove_prefix(line_end + 2);
    while (!head.empty()) {
      line_end = head.find("\r\n");
      std::string_view line = head.substr(0, line_end);
      head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
      if (line.empty()) break;
      auto colon = line.find(':');
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      request.headers.add(std::string(line.substr(0, colon)), std::string(value));
    }
    return request;
  }

  static void send(boost::asio::ip::tcp::socket& socket, const ScriptedReply& reply) {
    boost::system::error_code error;
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    std::size_t total = 0;
    for (const std::string& piece : reply.pieces) total += piece.size();
    if (reply.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else {
      head += "Content-Length: " + std::to_string(total + (reply.cut ? 1 : 0)) + "\r\n";
    }
    head += "\r\n";
    boost::asio::write(socket, boost::asio::buffer(head), error);
    for (const std::string& piece : reply.pieces) {
      if (error) return;
      if (reply.chunked) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        boost::asio::write(socket, boost::asio::buffer(std::string(size) + piece + "\r\n"), error);
      } else {
        boost::asio::write(socket, boost::asio::buffer(piece), error);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // separate pieces on the wire
    }
    if (reply.chunked && !reply.cut && !error) boost::asio::write(socket, boost::asio::buffer("0\r\n\r\n", 5), error);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_ = false;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<ScriptedReply> replies_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace vantor::testing
