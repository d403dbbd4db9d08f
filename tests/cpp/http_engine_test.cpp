// The HTTP client end to end against a loopback server: what goes over the wire, connection
// reuse, streamed bodies with backpressure, time-outs, aborts, and the errors of a bad exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>
#include <variant>

#include "client/retry_config.hpp"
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

constexpr std::string_view kChunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

std::shared_ptr<HttpClient> make_client(HttpClientOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  EXPECT_TRUE(client) << client.error().to_string();
  return *client;
}

HttpClientOptions with_timeout(std::chrono::milliseconds timeout) {
  HttpClientOptions options;
  options.timeout = timeout;
  return options;
}

boost::asio::awaitable<bool> reply_ok(Exchange& exchange) { co_return co_await exchange.write(http_reply(200, "OK", "ok")); }

// A body that never ends, a little at a time, until the client goes away.
boost::asio::awaitable<bool> trickle_forever(Exchange& exchange) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n";
  const std::string piece(1024, 'x');
  bool connected = co_await exchange.write(head);
  while (connected) {
    co_await exchange.pause(10ms);
    connected = co_await exchange.write(piece);
  }
  co_return false;
}

// A streamed GET read to its end.
Task<Result<HttpResponse>> read_whole_stream(std::shared_ptr<HttpClient> client, std::string url) {
  Result<HttpStream> stream = co_await client->get_stream(std::move(url));
  if (!stream) co_return std::move(stream).error();
  co_return co_await stream->collect();
}

class HttpEngine : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> task) {
    return runtime_.block_on(std::move(task));
  }

  Runtime runtime_{RuntimeOptions{.worker_threads = 2}};
};

TEST_F(HttpEngine, SendsTheRequestAsGivenAndReadsTheReply) {
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    // Built outside the co_await: GCC 12 cannot keep string literal temporaries across one.
    const std::string reply =
        http_reply(201, "Created", "{\"id\":1}", {"Content-Type: application/json", "X-Multi: 1", "X-Multi: 2"});
    co_return co_await exchange.write(reply);
  });
  HttpClientOptions options;
  options.default_headers = {{"Authorization", "Bearer sk-test"}, {"Content-Type", "text/plain"}, {"X-Default", "d"}};
  auto client = make_client(options);

  const std::string big_body(2 << 20, 'b');  // large enough that curl would otherwise ask "Expect: 100-continue"
  Result<HttpResponse> reply = run(client->post_json(server.url("/v1/chat?x=1"), "{\"a\":1}", {{"x-default", "mine"}}));
  Result<HttpResponse> big = run(client->post_json(server.url("/big"), big_body));
  ASSERT_TRUE(reply) << reply.error().to_string();
  ASSERT_TRUE(big) << big.error().to_string();

  EXPECT_EQ(reply->status(), 201);
  EXPECT_EQ(reply->reason(), "Created");
  EXPECT_TRUE(reply->is_success());
  EXPECT_EQ(reply->headers().get_all("x-multi"), (std::vector<std::string_view>{"1", "2"}));
  EXPECT_EQ(reply->body(), "{\"id\":1}");
  EXPECT_EQ(reply->text(), "{\"id\":1}");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& sent = requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat?x=1");
  EXPECT_EQ(sent.body, "{\"a\":1}");
  EXPECT_EQ(sent.headers.get("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent.headers.get_all("Content-Type"), (std::vector<std::string_view>{"application/json"}));
  EXPECT_EQ(sent.headers.get_all("X-Default"), (std::vector<std::string_view>{"mine"}));
  EXPECT_FALSE(sent.headers.contains("Expect"));
  EXPECT_EQ(requests[1].body, big_body);
  EXPECT_FALSE(requests[1].headers.contains("Expect"));
}

// Literal dot segments are resolved as curl always did; escaped ones are a caller's "." or ".."
// written as names, and reach the server as sent (libcurl 8.13 on would resolve them too).
TEST_F(HttpEngine, EscapedDotSegmentsOfAPathReachTheServerAsNames) {
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string reply = http_reply(200, "OK", exchange.request.target);
    co_return co_await exchange.write(reply);
  });
  auto client = make_client();
  Result<HttpResponse> reply = run(client->get(server.url("/v1/a/../models/%2E%2E/./%2e/x?q=/../")));
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_EQ(reply->body(), "/v1/models/%2E%2E/%2e/x?q=/../");
}

TEST_F(HttpEngine, ReusesConnectionsAndRunsRequestsConcurrently) {
  LoopbackServer server(reply_ok);
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    auto reply = run(client->get(server.url("/again")));
    ASSERT_TRUE(reply) << reply.error().to_string();
  }
  EXPECT_EQ(server.connections(), 1);

  constexpr int kInFlight = 16;
  std::atomic<int> succeeded{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < kInFlight; ++i) {
    runtime_.spawn(client->get(server.url("/parallel")), [&](TaskOutcome<Result<HttpResponse>> outcome) {
      if (outcome.value && outcome.value->ok() && (*outcome.value)->status() == 200) ++succeeded;
      ++finished;
    });
  }
  ASSERT_TRUE(LoopbackServer::eventually([&] { return finished == kInFlight; }));
  EXPECT_EQ(succeeded, kInFlight);
}

TEST_F(HttpEngine, ReusedTransfersCarryNothingOverFromTheRequestBefore) {
  // Easy handles are reused: each request must go out as if on a fresh one, whatever
  // the one before it set (method, body, form, own headers, a streamed reply's small buffer).
  const std::string large(100'000, 'L');
  LoopbackServer server([&large](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string& method = exchange.request.method;
    const std::string reply = method == "HEAD"                       ? std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n")
                              : exchange.request.target == "/large" ? http_reply(200, "OK", large)
                                                                     : http_reply(200, "OK", method);
    co_return co_await exchange.write(reply);
  });
  auto client = make_client();
  auto send = [&](std::string method, std::string path, std::variant<std::monostate, std::string, Multipart> body,
                  HttpHeaders headers = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = server.url(path);
    request.body = std::move(body);
    request.headers = std::move(headers);
    return run(client->send(std::move(request)));
  };
  auto read_stream = [&](std::string path) -> Task<Result<HttpResponse>> {
    Result<HttpStream> stream = co_await client->get_stream(server.url(path));
    if (!stream) co_return std::move(stream).error();
    co_return co_await stream->collect();
  };

  Multipart form;
  form.text("field", "value");
  ASSERT_TRUE(send("POST", "/form", form, {{"X-Once", "1"}}));
  auto head = send("HEAD", "/head", std::monostate{});
  ASSERT_TRUE(head) << head.error().to_string();
  EXPECT_EQ(head->body(), "");
  auto put = send("PUT", "/put", std::string("put body"));
  ASSERT_TRUE(put);
  EXPECT_EQ(put->body(), "PUT");
  auto get = send("GET", "/get", std::monostate{});
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body(), "GET");
  auto streamed = run(read_stream("/large"));
  ASSERT_TRUE(streamed) << streamed.error().to_string();
  EXPECT_EQ(streamed->body(), large);
  auto whole = send("GET", "/large", std::monostate{});
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->body(), large);
  auto post = send("POST", "/post", std::string("{}"));
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body(), "POST");
  // Plain POSTs keep their handle's options set for the next: what one adds must not reach the
  // next, nor a POST's body a GET after it.
  ASSERT_TRUE(send("POST", "/post-own", std::string("own"), {{"X-Once", "2"}, {"Content-Type", "text/plain"}}));
  ASSERT_TRUE(send("POST", "/post-empty", std::monostate{}));
  auto after_post = send("GET", "/after-post", std::monostate{});
  ASSERT_TRUE(after_post);
  EXPECT_EQ(after_post->body(), "GET");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"POST", "/form"},      {"HEAD", "/head"},       {"PUT", "/put"},       {"GET", "/get"},
      {"GET", "/large"},      {"GET", "/large"},       {"POST", "/post"},     {"POST", "/post-own"},
      {"POST", "/post-empty"}, {"GET", "/after-post"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].method, expected[i].first) << i;
    EXPECT_EQ(requests[i].target, expected[i].second) << i;
    if (i > 0 && i != 7) EXPECT_FALSE(requests[i].headers.contains("X-Once")) << i;
  }
  EXPECT_EQ(requests[7].body, "own");
  EXPECT_EQ(requests[7].headers.get("Content-Type").value_or(""), "text/plain");
  EXPECT_EQ(requests[8].body, "");
  EXPECT_NE(requests[8].headers.get("Content-Type").value_or(""), "text/plain");
  EXPECT_EQ(requests[9].body, "");
  EXPECT_FALSE(requests[9].headers.contains("Content-Type"));
  EXPECT_TRUE(requests[0].headers.get("Content-Type").value_or("").starts_with("multipart/form-data"));
  EXPECT_EQ(requests[2].body, "put body");
  for (std::size_t i : {1u, 3u, 4u, 5u}) {
    EXPECT_EQ(requests[i].body, "") << i;
    EXPECT_FALSE(requests[i].headers.contains("Content-Type")) << i;
  }
  EXPECT_EQ(requests[6].body, "{}");
  EXPECT_EQ(server.connections(), 1);
}

TEST_F(HttpEngine, ABurstBeyondOneEnginesShareIsServedAndLeavesReuseIntact) {
  // More simultaneous transfers than one multi handle takes spill over to further engines of the
  // same runtime; calls one after another afterwards still reuse a kept connection.
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string reply = http_reply(200, "OK", exchange.request.target);
    co_return co_await exchange.write(reply);
  });
  auto client = make_client();
  const int burst = static_cast<int>(detail::kTransfersPerEngine) + 40;
  std::atomic<int> answered_right{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < burst; ++i) {
    const std::string path = "/burst/" + std::to_string(i);
    runtime_.spawn(client->get(server.url(path)), [&, path](TaskOutcome<Result<HttpResponse>> outcome) {
      if (outcome.value && outcome.value->ok() && (*outcome.value)->body() == path) ++answered_right;
      ++finished;
    });
  }
  ASSERT_TRUE(LoopbackServer::eventually([&] { return finished == burst; }, 30s));
  EXPECT_EQ(answered_right, burst);

  const int connections_after_burst = server.connections();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(client->get(server.url("/after"))));
  EXPECT_EQ(server.connections(), connections_after_burst);
}

TEST_F(HttpEngine, ConnectionsTheServerClosesAreReplaced) {
  // Each reply ends its connection; the next request's socket, often under the same number, must
  // be watched afresh.
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string reply = http_reply(200, "OK", "ok", {"Connection: close"});
    co_await exchange.write(reply);
    co_return false;
  });
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    auto reply = run(client->get(server.url("/closing")));
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->body(), "ok");
  }
  EXPECT_EQ(server.connections(), 5);
}

TEST_F(HttpEngine, FormAndMultipartBodies) {
  LoopbackServer server(reply_ok);
  HttpClientOptions options;
  options.default_headers.set("Content-Type", "application/json");  // as providers set it
  auto client = make_client(options);

  ASSERT_TRUE(run(client->post_form(server.url("/token"), {{"grant_type", "x y"}})));
  Multipart form;
  form.text("model", "whisper-1").file("file", "a.wav", "audio/wav", std::string("RIFF\0\x01", 6));
  ASSERT_TRUE(run(client->post_multipart(server.url("/upload"), form)));

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "grant_type=x+y");

  const std::string content_type(requests[1].headers.get("Content-Type").value_or(""));
  EXPECT_TRUE(content_type.starts_with("multipart/form-data; boundary=")) << content_type;
  const std::string& body = requests[1].body;
  EXPECT_NE(body.find("Content-Disposition: form-data; name=\"model\"\r\n\r\nwhisper-1\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"file\"; filename=\"a.wav\"\r\nContent-Type: audio/wav\r\n\r\n" + std::string("RIFF\0\x01", 6)),
            std::string::npos);
}

TEST_F(HttpEngine, ReasonPhraseComesFromTheStatusLine) {
  struct Case {
    std::string status_line;
    std::uint16_t status;
    std::string_view reason;
  };
  static const std::vector<Case> cases = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"HTTP/1.1 418 Short And Stout", 418, "Short And Stout"},
      {"HTTP/1.1 404 ", 404, "Not Found"},
      {"HTTP/1.1 599 ", 599, "<unknown status code>"},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 503 Service Unavailable", 503, "Service Unavailable"},
  };
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const Case& c = cases[std::stoul(exchange.request.target.substr(1))];
    co_return co_await exchange.write(c.status_line + "\r\nContent-Length: 0\r\n\r\n");
  });
  auto client = make_client();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto reply = run(client->get(server.url("/" + std::to_string(i))));
    ASSERT_TRUE(reply) << reply.error().to_string();
    EXPECT_EQ(reply->status(), cases[i].status);
    EXPECT_EQ(reply->reason(), cases[i].reason) << cases[i].status_line;
  }
}

TEST_F(HttpEngine, FailuresAreNetworkErrorsThatShowNoSecrets) {
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string& target = exchange.request.target;
    if (target.starts_with("/stall")) {
      co_await exchange.pause(5s);
    } else if (target.starts_with("/garbage")) {
      co_await exchange.write("HELLO THERE\r\n\r\n");
    } else if (target.starts_with("/cut")) {
      co_await exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
    }
    co_return false;
  });
  // A port that was just free: nothing listens there.
  std::uint16_t closed_port = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  auto client = make_client(with_timeout(300ms));

  struct Case {
    std::string url;
    std::string_view expected;
  };
  const Case cases[] = {
      {"http://user:SECRET@127.0.0.1:" + std::to_string(closed_port) + "/v1?key=SECRET", "Failed to connect"},
      {server.url("/stall?key=SECRET"), "timed out"},
      {server.url("/garbage?key=SECRET"), "failed:"},
      {server.url("/cut?key=SECRET"), "failed:"},
      {"ftp://127.0.0.1/file?key=SECRET", "unsupported URL scheme \"ftp\""},
      {"http://[::1/?key=SECRET", "invalid URL"},
  };
  // Each URL twice in a row: the second send reuses the first one's check of the URL, and must
  // still name that URL and hide its secrets.
  for (const Case& c : cases) {
    for (int send = 0; send < 2; ++send) {
      Result<HttpResponse> reply = run(client->get(c.url));
      ASSERT_FALSE(reply) << c.url;
      const Error& error = reply.error();
      EXPECT_EQ(error.kind(), ErrorKind::Network) << error.to_string();
      EXPECT_NE(error.message().find(c.expected), std::string::npos) << error.to_string();
      EXPECT_EQ(error.message().find("SECRET"), std::string::npos) << error.to_string();
      EXPECT_NE(error.message().find(redact_url(c.url)), std::string::npos) << error.to_string();
    }
  }
}

// A reply past what the client takes is the server's answer, not a failure of the network that
// a retry could mend: a head of many lines past the bound, one line longer than libcurl takes, a
// body over the limit (read whole, or collected from a stream).
TEST_F(HttpEngine, AReplyTooLargeIsSaidSoAndIsNoNetworkError) {
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    if (exchange.request.target.starts_with("/big")) {
      co_await exchange.write(http_reply(200, "OK", std::string(5000, 'x')));
      co_return false;
    }
    std::string head = "HTTP/1.1 200 OK\r\n";
    if (exchange.request.target.starts_with("/many-lines")) {
      for (int i = 0; i < 400; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
    } else {
      head += "X-Giant: " + std::string(std::size_t{1} << 20, 'g') + "\r\n";
    }
    co_await exchange.write(head + "Content-Length: 0\r\n\r\n");
    co_return false;
  });
  HttpClientOptions options;
  options.max_body_bytes = 1000;
  auto client = make_client(options);
  struct Case {
    std::string path;
    std::string_view expected;
  };
  const Case cases[] = {
      {"/many-lines?key=SECRET", "the response head is larger than 262144 bytes"},
      {"/one-line?key=SECRET", "a line of the response head is longer than 102400 bytes"},
      {"/big?key=SECRET", "the response body is larger than the limit of 1000 bytes"},
  };
  for (const Case& c : cases) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(c.path + (streamed ? " streamed" : ""));
      const std::string url = server.url(c.path);
      std::optional<Error> failure;
      if (streamed) {
        Result<HttpStream> stream = run(client->get_stream(url));
        if (!stream) {
          failure = stream.error();
        } else if (Result<HttpResponse> whole = run(stream->collect()); !whole) {
          failure = whole.error();
        }
      } else {
        Result<HttpResponse> reply = run(client->get(url));
        if (!reply) failure = reply.error();
      }
      ASSERT_TRUE(failure);
      EXPECT_EQ(failure->kind(), ErrorKind::Other) << failure->to_string();
      EXPECT_FALSE(is_retryable(*failure));
      EXPECT_NE(failure->message().find(c.expected), std::string::npos) << failure->to_string();
      EXPECT_NE(failure->message().find(redact_url(url)), std::string::npos) << failure->to_string();
      EXPECT_EQ(failure->message().find("SECRET"), std::string::npos) << failure->to_string();
    }
  }
}

TEST_F(HttpEngine, ATransferThatFailedBeforeAnyServerLeavesNothingBehindForTheNext) {
  // A handle that failed in its name lookup or URL parse keeps state a reset does not clear
  // (libcurl 7.88 then refuses its receive buffer size): no later request may inherit it.
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string reply = http_reply(200, "OK", exchange.request.method);
    co_return co_await exchange.write(reply);
  });
  const std::string port = std::to_string(server.port());
  auto failing = make_client();
  auto client = make_client();
  struct Case {
    std::string url;
    std::string_view expected;
  };
  const Case cases[] = {
      {"http://no-such-host.invalid:" + port + "/", "resolve"},  // nothing outside the hosts file resolves here
      {"http://127.0.0.1:99999/", "failed:"},                     // a port curl cannot read
      {"http://%6eo-such-host.invalid:" + port + "/", "failed:"},  // a percent-encoded host
  };
  for (const Case& c : cases) {
    for (bool streamed : {false, true}) {
      Result<HttpResponse> failed = run(streamed ? read_whole_stream(failing, c.url) : failing->post_json(c.url, "{}"));
      ASSERT_FALSE(failed) << c.url;
      EXPECT_EQ(failed.error().kind(), ErrorKind::Network) << failed.error().to_string();
      EXPECT_NE(failed.error().message().find(c.expected), std::string::npos) << failed.error().to_string();

      Result<HttpResponse> post = run(client->post_json(server.url("/post"), "{}"));
      ASSERT_TRUE(post) << c.url << ": " << post.error().to_string();
      EXPECT_EQ(post->body(), "POST");
      Result<HttpResponse> get = run(client->get(server.url("/get")));
      ASSERT_TRUE(get) << c.url << ": " << get.error().to_string();
      Result<HttpResponse> stream = run(read_whole_stream(client, server.url("/stream")));
      ASSERT_TRUE(stream) << c.url << ": " << stream.error().to_string();
      EXPECT_EQ(stream->body(), "GET");
    }
  }
}

TEST_F(HttpEngine, HeadersThatCouldInjectAreRefusedBeforeSending) {
  LoopbackServer server(reply_ok);
  HttpClientOptions bad_default;
  bad_default.default_headers.set("Authorization", "Bearer a\r\nX-Evil: 1");
  auto refused = HttpClient::create(bad_default);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::configuration("Invalid header value for Authorization"));

  auto client = make_client();
  auto bad_value = run(client->get(server.url(), {{"X-Custom", std::string("a\0b", 3)}}));
  auto bad_name = run(client->get(server.url(), {{"X Custom", "v"}}));
  ASSERT_FALSE(bad_value);
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_value.error(), Error::configuration("Invalid header value for X-Custom"));
  EXPECT_EQ(bad_name.error(), Error::configuration("Invalid header name: X Custom"));
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpEngine, StreamedBodyArrivesPieceByPiece) {
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    co_await exchange.write(std::string(kChunkedHead) + http_chunk("data: one\n\n"));
    co_await exchange.pause(50ms);
    co_await exchange.write(http_chunk("data: two\n\n"));
    co_return co_await exchange.write(http_chunk(""));
  });
  auto client = make_client();
  auto pieces = run([&]() -> Task<std::vector<std::string>> {
    Result<HttpStream> stream = co_await client->post_stream(server.url("/stream"), "{}");
    EXPECT_TRUE(stream);
    if (!stream) co_return std::vector<std::string>();
    EXPECT_EQ(stream->status(), 200);
    EXPECT_EQ(stream->headers().get("content-type"), "text/event-stream");
    std::vector<std::string> seen;
    while (true) {
      auto piece = co_await stream->next_piece();
      EXPECT_TRUE(piece);
      if (!piece || !*piece) break;
      seen.push_back(**piece);
    }
    auto after_end = co_await stream->next_piece();  // the end repeats
    EXPECT_TRUE(after_end && !*after_end);
    co_return seen;
  }());
  EXPECT_EQ(pieces, (std::vector<std::string>{"data: one\n\n", "data: two\n\n"}));
}

TEST_F(HttpEngine, PiecesThatWaitedForTheReaderAreJoinedUpToABoundedSize) {
  constexpr int kEvents = 3000;
  const std::string event = "data: 12\n\n";  // 10 bytes, each in a chunk of its own
  LoopbackServer server([&](Exchange& exchange) -> boost::asio::awaitable<bool> {
    std::string reply(kChunkedHead);
    for (int i = 0; i < kEvents; ++i) reply += http_chunk(event);
    reply += http_chunk("");
    co_return co_await exchange.write(reply);
  });
  auto client = make_client();
  Result<HttpStream> stream = run(client->get_stream(server.url("/events")));
  ASSERT_TRUE(stream) << stream.error().to_string();
  ASSERT_TRUE(LoopbackServer::eventually([&] { return server.bytes_written() > kEvents * event.size(); }));

  auto pieces = run([&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> seen;
    while (true) {
      auto piece = co_await stream->next_piece();
      EXPECT_TRUE(piece);
      if (!piece || !*piece) co_return seen;
      seen.push_back(std::move(**piece));
    }
  }());
  std::string body;
  std::size_t largest = 0;
  for (const std::string& piece : pieces) {
    body += piece;
    largest = std::max(largest, piece.size());
  }
  std::string expected;
  for (int i = 0; i < kEvents; ++i) expected += event;
  EXPECT_EQ(body, expected);
  EXPECT_LE(largest, detail::kStreamRoomOfManyReaders.piece_bytes);
  EXPECT_LT(pieces.size(), 100u) << "the waiting chunks were handed over one by one";
}

// What reaches a waiting reader at once goes to it as one piece, up to the piece size of its
// runtime's kind, though curl reads it in several calls; a body cut short still hands over what
// came before the failure, which follows.
TEST(HttpEngineHandover, AWaitingReaderGetsWhatArrivedAtOnceInOnePiece) {
  constexpr std::size_t kBody = 48 * 1024;  // three of curl's reads for a blocking reader
  std::string body(kBody, ' ');
  for (std::size_t i = 0; i < kBody; ++i) body[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* name;
    RuntimeOptions::Mode mode;
    const detail::StreamRoom& room;
    bool cut_short;
  };
  const Case cases[] = {
      {.name = "blocking reader", .mode = RuntimeOptions::Mode::CurrentThread,
       .room = detail::kStreamRoomOfBlockingReaders, .cut_short = false},
      {.name = "blocking reader, body cut short", .mode = RuntimeOptions::Mode::CurrentThread,
       .room = detail::kStreamRoomOfBlockingReaders, .cut_short = true},
      {.name = "one of many readers", .mode = RuntimeOptions::Mode::MultiThread,
       .room = detail::kStreamRoomOfManyReaders, .cut_short = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](Exchange& exchange) -> boost::asio::awaitable<bool> {
      const std::size_t announced = c.cut_short ? 2 * kBody : kBody;
      co_await exchange.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) + "\r\n\r\n");
      co_await exchange.pause(100ms);  // the reader asks meanwhile
      co_await exchange.write(body);
      co_return false;
    });
    auto client = make_client();
    struct Read {
      std::vector<std::string> pieces;
      std::optional<Error> failure;
    };
    Runtime runtime{RuntimeOptions{.mode = c.mode}};
    Read read = runtime.block_on([&]() -> Task<Read> {
      Read read;
      Result<HttpStream> stream = co_await client->get_stream(server.url("/burst"));
      if (!stream) {
        read.failure = stream.error();
        co_return read;
      }
      while (true) {
        auto piece = co_await stream->next_piece();
        if (!piece) read.failure = piece.error();
        if (!piece || !*piece) co_return read;
        read.pieces.push_back(std::move(**piece));
      }
    }());
    ASSERT_FALSE(read.pieces.empty()) << (read.failure ? read.failure->to_string() : "");
    EXPECT_EQ(read.pieces.front().size(), std::min(kBody, c.room.piece_bytes));
    std::string received;
    for (const std::string& piece : read.pieces) received += piece;
    EXPECT_EQ(received, body);
    EXPECT_EQ(read.failure.has_value(), c.cut_short) << (read.failure ? read.failure->to_string() : "");
  }
}

TEST_F(HttpEngine, ErrorReplyOfAStreamedRequestCanBeReadWhole) {
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string reply = http_reply(429, "Too Many Requests", "{\"error\":\"slow down\"}", {"Retry-After: 2"});
    co_return co_await exchange.write(reply);
  });
  auto client = make_client();
  Result<HttpStream> stream = run(client->post_stream(server.url("/v1/chat"), "{}"));
  ASSERT_TRUE(stream) << stream.error().to_string();
  EXPECT_EQ(stream->status(), 429);
  EXPECT_EQ(stream->headers().get("retry-after"), "2");
  Result<HttpResponse> whole = run(stream->collect());
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->status(), 429);
  EXPECT_EQ(whole->text(), "{\"error\":\"slow down\"}");
}

TEST_F(HttpEngine, StreamTimeoutBoundsTheHeadAndEachGapNotTheWholeBody) {
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    const std::string& target = exchange.request.target;
    if (target == "/no-head") {
      co_await exchange.pause(3s);
      co_return false;
    }
    co_await exchange.write(kChunkedHead);
    if (target == "/steady") {  // 8 pieces 100 ms apart: 800 ms in all, each gap well inside 400 ms
      for (int i = 0; i < 8; ++i) {
        co_await exchange.write(http_chunk("tick"));
        co_await exchange.pause(100ms);
      }
      co_return co_await exchange.write(http_chunk(""));
    }
    co_await exchange.write(http_chunk("first"));  // "/gap": then silence
    co_await exchange.pause(3s);
    co_return false;
  });
  auto client = make_client(with_timeout(400ms));

  auto read_all = [&](std::string path) -> Task<std::pair<int, std::optional<Error>>> {
    Result<HttpStream> stream = co_await client->get_stream(server.url(path));
    if (!stream) co_return std::pair{0, std::optional<Error>(stream.error())};
    int pieces = 0;
    while (true) {
      auto piece = co_await stream->next_piece();
      if (!piece) co_return std::pair{pieces, std::optional<Error>(piece.error())};
      if (!*piece) co_return std::pair{pieces, std::optional<Error>()};
      ++pieces;
    }
  };

  auto [steady_pieces, steady_error] = run(read_all("/steady"));
  EXPECT_FALSE(steady_error) << steady_error->to_string();
  EXPECT_GE(steady_pieces, 8);

  auto [gap_pieces, gap_error] = run(read_all("/gap"));
  EXPECT_EQ(gap_pieces, 1);
  ASSERT_TRUE(gap_error);
  EXPECT_EQ(gap_error->kind(), ErrorKind::Network);
  EXPECT_NE(gap_error->message().find("no data received for 400 ms"), std::string::npos) << gap_error->to_string();

  auto [head_pieces, head_error] = run(read_all("/no-head"));
  ASSERT_TRUE(head_error);
  EXPECT_NE(head_error->message().find("no response within 400 ms"), std::string::npos) << head_error->to_string();

  // The same body fetched whole is bounded from start to end.
  auto whole = run(client->get(server.url("/steady")));
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().message().find("timed out"), std::string::npos) << whole.error().to_string();
}

TEST_F(HttpEngine, UnreadStreamPausesTheTransferAndResumesWhenRead) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kChunks = 1024;  // 64 MiB: far more than socket buffers hold
  LoopbackServer server([](Exchange& exchange) -> boost::asio::awaitable<bool> {
    co_await exchange.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kChunk * kChunks) + "\r\n\r\n");
    for (std::size_t i = 0; i < kChunks; ++i)
      if (!co_await exchange.write(std::string(kChunk, static_cast<char>('a' + i % 26)))) co_return false;
    co_return true;
  });
  auto client = make_client(with_timeout(200ms));  // paused time must not count as an idle gap

  Result<HttpStream> stream = run(client->get_stream(server.url("/large")));
  ASSERT_TRUE(stream) << stream.error().to_string();
  std::size_t offset = 0;
  std::size_t misplaced_bytes = 0;
  auto take = [&](const std::string& piece) {
    for (char c : piece) misplaced_bytes += c != static_cast<char>('a' + (offset++ / kChunk) % 26);
  };
  auto first = run(stream->next_piece());
  ASSERT_TRUE(first && *first);
  take(**first);

  std::this_thread::sleep_for(600ms);  // nobody reads
  EXPECT_LT(server.bytes_written(), kChunk * kChunks / 2);

  auto drained = run([&]() -> Task<std::optional<Error>> {
    while (true) {
      auto piece = co_await stream->next_piece();
      if (!piece) co_return piece.error();
      if (!*piece) co_return std::nullopt;
      take(**piece);
    }
  }());
  EXPECT_FALSE(drained) << drained->to_string();
  EXPECT_EQ(offset, kChunk * kChunks);
  EXPECT_EQ(misplaced_bytes, 0u);
}

TEST_F(HttpEngine, DroppingAStreamAbortsItsTransfer) {
  LoopbackServer server(trickle_forever);
  auto client = make_client();
  {
    Result<HttpStream> stream = run(client->get_stream(server.url("/endless")));
    ASSERT_TRUE(stream);
    ASSERT_TRUE(run(stream->next_piece()));
  }
  EXPECT_TRUE(LoopbackServer::eventually([&] { return server.client_went_away(); }));
}

TEST_F(HttpEngine, CancellingTheTaskAbortsItsTransfer) {
  LoopbackServer server(trickle_forever);
  auto client = make_client();
  std::atomic<bool> done{false};
  std::atomic<bool> cancelled{false};
  SpawnHandle handle = runtime_.spawn(client->get(server.url("/endless")), [&](TaskOutcome<Result<HttpResponse>> outcome) {
    cancelled = outcome.cancelled();
    done = true;
  });
  ASSERT_TRUE(LoopbackServer::eventually([&] { return server.bytes_written() > 10'000; }));
  handle.cancel();
  ASSERT_TRUE(LoopbackServer::eventually([&] { return done.load(); }));
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(LoopbackServer::eventually([&] { return server.client_went_away(); }));
}

TEST(HttpEngineShutdown, RuntimeEndsWithTransfersInFlight) {
  LoopbackServer server(trickle_forever);
  auto client = make_client();
  std::atomic<bool> cancelled{false};
  std::optional<Result<HttpStream>> outliving;
  {
    Runtime runtime(RuntimeOptions{.worker_threads = 2});
    runtime.spawn(client->get(server.url("/endless")),
                  [&](TaskOutcome<Result<HttpResponse>> outcome) { cancelled = outcome.cancelled(); });
    outliving.emplace(runtime.block_on(client->get_stream(server.url("/endless"))));
    ASSERT_TRUE(*outliving);
  }  // cancels the spawned request, then shuts the engine down under the open stream
  EXPECT_TRUE(cancelled);
  outliving.reset();  // after its engine is gone: must neither crash nor hang
  EXPECT_TRUE(LoopbackServer::eventually([&] { return server.client_went_away(); }));
}

}  // namespace
}  // namespace vantor::http
