// The HTTP client providers talk through: libcurl multi driven by the coroutine's own executor.
//
// Build one client per provider, at construction, and share it between calls:
//
//   http::HttpClientOptions options;
//   options.default_headers.set("Authorization", "Bearer " + key);
//   options.default_headers.set("Content-Type", "application/json");
//   options.timeout = config.timeout;
//   auto client = http::HttpClient::create(std::move(options));   // Result<shared_ptr<HttpClient>>
//   if (!client) return Error::network(client.error().message());
//
// Inside a provider coroutine (any Task running on a vantor::Runtime or an io_context):
//
//   Result<http::HttpResponse> reply = co_await client->post_json(url, body_text);
//   if (!reply) co_return std::move(reply).error();          // already Error::Network
//   if (!reply->is_success()) ...reply->status(), reply->text()...
//
//   Result<http::HttpStream> stream = co_await client->post_stream(url, body_text);
//   while (true) {
//     Result<std::optional<std::string>> piece = co_await stream->next_piece();
//     if (!piece) ...transport error...;  if (!*piece) break;   // end of body
//     decoder.feed(**piece);
//   }
//
// Every failure of the client itself is Error::Network (connection, TLS, its own time-outs, an
// oversized body), except a header name or value that may not be sent, which is
// Error::Configuration (a fault of the caller's settings that no retry can mend). Error texts
// never contain a URL's query or user info. Cancelling the calling coroutine (asio cancellation
// slot) aborts the transfer; the cancellation surfaces as the usual asio operation_aborted
// exception, never as an Error value, so nothing retries it.
//
// Redirects are not followed (a 3xx is returned as it is) and no compression is asked for.
// HTTP/2 is used when a TLS server offers it; connections are kept and reused per runtime.
//
// Time-outs: `connect_timeout` bounds connection set-up. `timeout` bounds a whole request from
// start to last body byte, except for streamed replies (post_stream / send_stream), where it
// bounds the wait for the response head and then each idle gap between body pieces while the
// reader is asking for more, so a long generation is never cut off.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/result.hpp"
#include "http/headers.hpp"
#include "http/trust_roots.hpp"
#include "runtime/task.hpp"

namespace vantor::http {

namespace detail {
class Transfer;
}

struct HttpClientOptions {
  // Sent with every request; a request's own header of the same name replaces the default.
  HttpHeaders default_headers;
  // See the top of this file. Zero times out at once.
  std::chrono::nanoseconds timeout = std::chrono::seconds(120);
  std::chrono::nanoseconds connect_timeout = std::chrono::seconds(30);
  // A non-streamed body larger than this fails with Error::Network instead of exhausting memory.
  std::size_t max_body_bytes = std::size_t{512} << 20;
};

// One part of a multipart/form-data body: a plain field, or a file when `filename` is set.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

struct Multipart {
  std::vector<MultipartPart> parts;

  Multipart& text(std::string name, std::string value);
  Multipart& file(std::string name, std::string filename, std::string content_type, std::string bytes);
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // Replace the client's default headers of the same names.
  HttpHeaders headers;
  // No body, raw bytes (with a Content-Type header of the caller's), or multipart form data
  // (curl writes the multipart Content-Type with its boundary; any other is dropped).
  std::variant<std::monostate, std::string, Multipart> body;
  // Overrides the client's `timeout` for this request.
  std::optional<std::chrono::nanoseconds> timeout;
};

// The standard reason phrase of a status code, empty when it has none.
std::string_view canonical_reason(std::uint16_t status) noexcept;

// A status as error texts show it: "404 Not Found", "599 <unknown status code>".
std::string status_display(std::uint16_t status);

// The parts of a response available once its head has arrived.
class ResponseHead {
 public:
  ResponseHead() = default;
  ResponseHead(std::uint16_t status, std::string reason, const HttpHeaders& headers)
      : status_(status), reason_(std::move(reason)), headers_(headers) {}
  // A head as the engine received it.
  static ResponseHead received(std::uint16_t status, std::string reason, ReceivedHeaders headers) {
    ResponseHead head;
    head.status_ = status;
    head.reason_ = std::move(reason);
    head.headers_ = std::move(headers);
    return head;
  }

  std::uint16_t status() const noexcept { return status_; }
  bool is_success() const noexcept { return status_ >= 200 && status_ <= 299; }
  // The status line's phrase; without one (HTTP/2 has none) the standard phrase, and
  // "<unknown status code>" for a code that has no standard phrase.
  std::string_view reason() const noexcept;
  const ReceivedHeaders& headers() const noexcept { return headers_; }

 private:
  std::uint16_t status_ = 0;
  std::string reason_;  // as the server sent it, possibly empty
  ReceivedHeaders headers_;
};

class HttpResponse : public ResponseHead {
 public:
  HttpResponse() = default;
  HttpResponse(ResponseHead head, std::string body) : ResponseHead(std::move(head)), body_(std::move(body)) {}

  // The body's bytes, unchanged.
  const std::string& body() const noexcept { return body_; }
  std::string take_body() && { return std::move(body_); }
  // The body decoded to UTF-8 by the charset of Content-Type (UTF-8 when absent or unknown,
  // ISO-8859-1 when declared); malformed bytes become U+FFFD.
  std::string text() const;

 private:
  std::string body_;
};

// A response whose body is read piece by piece. Owns the transfer: while nobody asks for the next
// piece the transfer is paused once a little has been buffered; destroying it aborts the transfer.
class HttpStream : public ResponseHead {
 public:
  HttpStream(ResponseHead head, std::shared_ptr<detail::Transfer> transfer);
  HttpStream(HttpStream&&) noexcept;
  HttpStream& operator=(HttpStream&&) noexcept;
  ~HttpStream();

  // The next piece of the body as it came off the wire (never empty), std::nullopt at the end of
  // the body, or Error::Network when the transfer failed (including an idle time-out). After the
  // end or an error every further call repeats it.
  Task<Result<std::optional<std::string>>> next_piece();

  // Reads the rest of the body into a response (bounded by max_body_bytes), e.g. to map an
  // error reply.
  Task<Result<HttpResponse>> collect();

 private:
  std::shared_ptr<detail::Transfer> transfer_;
};

class HttpClient {
 public:
  // Checks the default headers (Error::Configuration) and prepares the TLS settings: the system
  // roots, or SSL_CERT_FILE / SSL_CERT_DIR when set. Proxies come from the environment as curl
  // reads them (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY). Sends nothing.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options = {});

  Task<Result<HttpResponse>> send(HttpRequest request) const;
  // As send, for a coroutine that runs on `executor`: the transfer's own step is handed back, with
  // no coroutine frame of this call's in between.
  Task<Result<HttpResponse>> send_on(const boost::asio::any_io_executor& executor, HttpRequest request) const;
  Task<Result<HttpStream>> send_stream(HttpRequest request) const;
  // As send_stream, as send_on is to send.
  Task<Result<HttpStream>> send_stream_on(const boost::asio::any_io_executor& executor, HttpRequest request) const;

  // POST `json` with Content-Type application/json.
  Task<Result<HttpResponse>> post_json(std::string url, std::string json, HttpHeaders headers = {}) const;
  Task<Result<HttpStream>> post_stream(std::string url, std::string json, HttpHeaders headers = {}) const;
  Task<Result<HttpResponse>> get(std::string url, HttpHeaders headers = {}) const;
  Task<Result<HttpStream>> get_stream(std::string url, HttpHeaders headers = {}) const;
  // POST application/x-www-form-urlencoded.
  Task<Result<HttpResponse>> post_form(std::string url, FormFields fields, HttpHeaders headers = {}) const;
  Task<Result<HttpResponse>> post_multipart(std::string url, Multipart form, HttpHeaders headers = {}) const;

  const HttpClientOptions& options() const noexcept { return options_; }

  using TlsRoots = TrustRoots;

  // What checking a URL yields: the URL, how error texts show it, and the parts they never show.
  struct CheckedUrl {
    std::string url;
    std::string display_url;
    std::vector<std::string> secret_parts;
    // "https://host:port" of an https URL, by which a burst of calls to one host waits for its
    // first connection (see the engine's connection wait); empty for plain http, which never
    // multiplexes.
    std::string origin;
  };

  // Use create(); public only for make_shared.
  explicit HttpClient(HttpClientOptions options, TlsRoots roots);

 private:
  // `url` checked (scheme, host), taken from the last check when it is the URL checked last: a
  // provider sends to the same URL call after call, and parsing it is a noticeable part of a call.
  // Shared, not copied: a transfer keeps it for its error texts.
  Result<std::shared_ptr<const CheckedUrl>> check_url(const std::string& url) const;

  HttpClientOptions options_;
  TlsRoots roots_;
  mutable std::mutex last_url_mutex_;
  mutable std::shared_ptr<const CheckedUrl> last_url_;
};

// The URL as error texts may show it: scheme, host, port and path; query, fragment and user info
// dropped. A text that does not parse as a URL gives "<invalid url>".
std::string redact_url(std::string_view url);

// application/x-www-form-urlencoded encoding of `fields`.
std::string encode_form(const FormFields& fields);

// Hands freed memory back to the system once the last transfer of a burst is over and its results
// have been delivered; a cheap check otherwise. For whoever frees what the transfers left behind
// (the async bridge, after it has handed out a batch of results).
void give_back_memory_after_burst() noexcept;

}  // namespace vantor::http
