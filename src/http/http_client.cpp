#include "http/http_client.hpp"

#include <curl/curl.h>

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "http/curl_engine.hpp"
#include "http/text_decoding.hpp"
#include "http/web_url.hpp"
#include "runtime/answered_at_once.hpp"
#include "util/ascii_case.hpp"

namespace vantor::http {
namespace {

using detail::EngineCore;
using detail::Transfer;

long clamp_to_milliseconds(std::chrono::nanoseconds d) {
  // curl reads 0 as "no limit"; ours means "at once", so anything below a millisecond is one.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<long>(std::max<std::int64_t>(1, ms));
}

// The URL as error texts may show it (see redact_url).
std::string redacted(const boost::urls::url_view& url) {
  std::string shown(url.scheme());
  shown += "://";
  shown += url.encoded_host_and_port();
  shown += url.encoded_path();
  return shown;
}

// "https://host:port", the host in lower case and the port always named: one key for every URL
// that libcurl may send down the same connection.
std::string origin_of(const boost::urls::url_view& url) {
  std::string origin = "https://";
  for (const char c : url.encoded_host()) origin += ascii_lower(c);
  origin += ':';
  origin += url.has_port() && !url.port().empty() ? std::string_view(url.port()) : std::string_view("443");
  return origin;
}

// Checks a URL before anything is sent: http or https, with a host.
Result<HttpClient::CheckedUrl> parse_checked_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Error::network("invalid URL " + redact_url(url) + ": " + parsed.error().message());
  HttpClient::CheckedUrl checked{url, redacted(*parsed), {}};
  if (std::string path = without_dot_segments(parsed->encoded_path()); path != parsed->encoded_path()) {
    boost::urls::url resolved(*parsed);
    resolved.set_encoded_path(path);
    checked.url = resolved.buffer();
  }
  if (parsed->scheme_id() != boost::urls::scheme::http && parsed->scheme_id() != boost::urls::scheme::https)
    return Error::network("unsupported URL scheme \"" + std::string(parsed->scheme()) + "\" in " + checked.display_url +
                          " (only http and https)");
  if (!parsed->has_authority() || parsed->encoded_host().empty())
    return Error::network("URL without a host: " + checked.display_url);
  if (parsed->has_query()) checked.secret_parts.emplace_back(parsed->encoded_query());
  if (parsed->has_userinfo()) checked.secret_parts.emplace_back(parsed->encoded_userinfo());
  if (parsed->scheme_id() == boost::urls::scheme::https) checked.origin = origin_of(*parsed);
  return checked;
}

// The refusal of a request header whose name or value may not be sent. The default headers were
// checked when the client was made.
std::optional<Error> check_request_headers(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name)) return Error::configuration("Invalid header name: " + name);
    if (!is_valid_header_value(value)) return Error::configuration("Invalid header value for " + name);
  }
  return std::nullopt;
}

// Bodies up to this size are sent without libcurl ever asking for "Expect: 100-continue" first.
constexpr std::size_t kNoExpectBelow = 1024;

// Writes the request's header lines into `lines`, each ended by a NUL: the defaults the request
// does not name itself, then the request's own.
// `body_bytes`: the size of a raw body (which the request no longer holds: it was moved to its transfer).
void write_header_lines(const HttpClientOptions& options, const HttpRequest& request, std::size_t body_bytes,
                        std::string& lines) {
  const bool is_form = std::holds_alternative<Multipart>(request.body);
  lines.clear();
  bool has_expect = false;
  bool has_content_type = false;
  auto add_line = [&](const std::string& name, const std::string& value) {
    if (header_name_equals(name, "Content-Type")) {
      if (is_form) return;  // curl writes the boundary
      has_content_type = true;
    }
    has_expect |= header_name_equals(name, "Expect");
    lines += name;
    lines += value.empty() ? ";" : ": ";  // "Name;" sends an empty value
    lines += value;
    lines += '\0';
  };
  for (const auto& [name, value] : options.default_headers)
    if (!request.headers.contains(name)) add_line(name, value);
  for (const auto& [name, value] : request.headers) add_line(name, value);
  // No "Expect: 100-continue" round trip before large bodies (no libcurl asks for one before a
  // body of kNoExpectBelow bytes or fewer, and curl compares every header it may add itself with
  // every line of the list), and no made-up form content type for a raw body whose caller chose none.
  using namespace std::string_view_literals;
  const bool raw_body = std::holds_alternative<std::string>(request.body);
  const bool may_expect = is_form || (raw_body && body_bytes > kNoExpectBelow);
  if (!has_expect && may_expect) lines += "Expect:\0"sv;
  if (raw_body && !has_content_type) lines += "Content-Type:\0"sv;
}

// The call providers make over and over: its handle keeps its options for the next one.
bool is_plain_post(const HttpRequest& request, bool streamed) {
  return !streamed && !std::holds_alternative<Multipart>(request.body) && request.method == "POST";
}

// Sets everything the request needs on the transfer's handle (its body already in place); the
// first refusal, if any.
std::optional<Error> set_request_options(Transfer& transfer, const HttpClientOptions& options,
                                         const HttpClient::TlsRoots& roots, const HttpRequest& request) {
  CURL* easy = transfer.easy;
  detail::PooledEasy& handle = transfer.handle;
  const bool plain_post = is_plain_post(request, transfer.streamed);

  // The handle's list from its last transfer serves again when it holds the same lines. They are
  // written into the handle's own buffer, which keeps its room from request to request.
  std::string& lines = handle.next_header_lines;
  write_header_lines(options, request, transfer.body.size(), lines);
  if (handle.header_list == nullptr || handle.header_lines != lines) {
    curl_slist_free_all(handle.header_list);
    handle.header_list = nullptr;
    handle.header_lines.clear();
    for (std::size_t at = 0; at < lines.size(); at = lines.find('\0', at) + 1) {
      curl_slist* grown = curl_slist_append(handle.header_list, lines.c_str() + at);
      if (grown == nullptr) return Error::network("out of memory building the request headers");
      handle.header_list = grown;
    }
    handle.header_lines.swap(lines);
  }

  const bool set_up = plain_post && handle.settings && handle.settings->ca_file == roots.ca_file &&
                      handle.settings->ca_dir == roots.ca_dir;
  if (!set_up && handle.settings) {
    curl_easy_reset(easy);  // another kind of request, or other trust roots: start from curl's defaults
    handle.settings.reset();
    handle.url.reset();
  }
  if (auto refused = transfer.engine->set_transfer_options(transfer, set_up)) return refused;
  detail::EasyOptions set(easy);
  if (!set_up) {
    set.set(CURLOPT_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_HTTP_VERSION, transfer.streamed ? detail::kStreamedHttpVersion : detail::kHttpVersion)
        .set(CURLOPT_SSLVERSION, transfer.streamed ? detail::kStreamedTlsVersions : detail::kTlsVersions)
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        // The path's literal dot segments were resolved when the URL was checked; escaped ones
        // are names (see without_dot_segments), which libcurl 8.13 on would resolve too.
        .set(CURLOPT_PATH_AS_IS, 1L);
    if (roots.ca_file) set.set(CURLOPT_CAINFO, roots.ca_file->c_str());
    if (roots.ca_dir) set.set(CURLOPT_CAPATH, roots.ca_dir->c_str());
    if (plain_post) handle.settings = detail::PooledEasy::Settings{roots.ca_file, roots.ca_dir};
  }
  // What may differ from one request to the next is set, the URL only when it does (curl copies
  // it each time it is set).
  if (!set_up || handle.url == nullptr || handle.url->url != transfer.target->url) {
    set.set(CURLOPT_URL, transfer.target->url.c_str());
    handle.url = transfer.target;
  }
  set.set(CURLOPT_HTTPHEADER, handle.header_list)
      .set(CURLOPT_CONNECTTIMEOUT_MS, clamp_to_milliseconds(options.connect_timeout));
  // A streamed reply is bounded by the engine's idle clock instead (head wait, then each gap).
  if (!transfer.streamed) set.set(CURLOPT_TIMEOUT_MS, clamp_to_milliseconds(transfer.timeout));

  const std::string& method = request.method;
  if (const auto* form = std::get_if<Multipart>(&request.body)) {
    transfer.mime = curl_mime_init(easy);
    if (transfer.mime == nullptr) return Error::network("out of memory building the multipart body");
    for (const MultipartPart& part : form->parts) {
      curl_mimepart* mime_part = curl_mime_addpart(transfer.mime);
      if (mime_part == nullptr) return Error::network("out of memory building the multipart body");
      CURLcode code = curl_mime_name(mime_part, part.name.c_str());
      if (code == CURLE_OK) code = curl_mime_data(mime_part, part.data.data(), part.data.size());
      if (code == CURLE_OK && part.filename) code = curl_mime_filename(mime_part, part.filename->c_str());
      if (code == CURLE_OK && part.content_type) code = curl_mime_type(mime_part, part.content_type->c_str());
      if (code != CURLE_OK) return detail::refused_option("of the multipart part \"" + part.name + "\"", code);
    }
    set.set(CURLOPT_MIMEPOST, transfer.mime);
    if (method != "POST") set.set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (std::holds_alternative<std::string>(request.body) || method == "POST") {
    set.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer.body.size()))
        .set(CURLOPT_POSTFIELDS, transfer.body.data());
    if (method != "POST") set.set(CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    set.set(CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    set.set(CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  return set.error();
}

// Everything curl needs for one request, checked before anything is sent.
Result<std::shared_ptr<Transfer>> build_transfer(const HttpClientOptions& options, const HttpClient::TlsRoots& roots,
                                                 std::shared_ptr<EngineCore> engine, HttpRequest request,
                                                 std::shared_ptr<const HttpClient::CheckedUrl> url, bool streamed) {
  if (!is_valid_header_name(request.method))  // a method is a token, as a header name is
    return Error::configuration("Invalid HTTP method: " + request.method);
  if (auto refused = check_request_headers(request)) return std::move(*refused);

  auto make = [&](Transfer::Handle source) -> std::shared_ptr<Transfer> {
    auto transfer = std::make_shared<Transfer>(engine, streamed, source);
    if (transfer->easy == nullptr) return nullptr;
    transfer->target = url;
    transfer->timeout = request.timeout.value_or(options.timeout);
    transfer->max_body_bytes = options.max_body_bytes;
    return transfer;
  };
  std::shared_ptr<Transfer> transfer = make(Transfer::Handle::Pooled);
  if (!transfer) return Error::network("libcurl could not create a transfer");
  if (auto* body = std::get_if<std::string>(&request.body)) transfer->body = std::move(*body);
  std::optional<Error> refused = set_request_options(*transfer, options, roots, request);
  if (refused && transfer->handle.used) {
    // What a handle that served before refuses, a fresh one may take.
    std::shared_ptr<Transfer> fresh = make(Transfer::Handle::Fresh);
    if (!fresh) return Error::network("libcurl could not create a transfer");
    fresh->body = std::move(transfer->body);
    transfer->handle_spent = true;
    transfer = std::move(fresh);
    refused = set_request_options(*transfer, options, roots, request);
  }
  if (refused) {
    transfer->handle_spent = true;
    return std::move(*refused);
  }
  transfer->keeps_settings = is_plain_post(request, streamed);
  return transfer;
}

// A request refused before anything was sent, as the awaitable its caller expects.
template <class Reply = HttpResponse>
Task<Result<Reply>> refused_at_once(Error error) {
  co_return error;
}

HttpRequest make_request(std::string method, std::string url, HttpHeaders headers) {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

struct ReasonEntry {
  std::uint16_t status;
  std::string_view phrase;
};

// The phrases common HTTP libraries give each registered status code.
constexpr ReasonEntry kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

constexpr std::string_view kUnknownStatus = "<unknown status code>";

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string_view canonical_reason(std::uint16_t status) noexcept {
  for (const ReasonEntry& entry : kReasons)
    if (entry.status == status) return entry.phrase;
  return {};
}

std::string status_display(std::uint16_t status) {
  const std::string_view phrase = canonical_reason(status);
  return std::to_string(status) + " " + std::string(phrase.empty() ? kUnknownStatus : phrase);
}

std::string_view ResponseHead::reason() const noexcept {
  if (!reason_.empty()) return reason_;
  const std::string_view phrase = canonical_reason(status_);
  return phrase.empty() ? kUnknownStatus : phrase;
}

std::string HttpResponse::text() const { return decode_text(body_, headers().get("Content-Type")); }

Multipart& Multipart::text(std::string name, std::string value) {
  parts.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
  return *this;
}

Multipart& Multipart::file(std::string name, std::string filename, std::string content_type, std::string bytes) {
  parts.push_back({std::move(name), std::move(bytes), std::move(filename), std::move(content_type)});
  return *this;
}

// ---------------------------------------------------------------------------------------------

HttpStream::HttpStream(ResponseHead head, std::shared_ptr<detail::Transfer> transfer)
    : ResponseHead(std::move(head)), transfer_(std::move(transfer)) {}

HttpStream::HttpStream(HttpStream&&) noexcept = default;

HttpStream& HttpStream::operator=(HttpStream&& other) noexcept {
  if (this != &other) {
    if (transfer_) transfer_->engine->abandon(std::move(transfer_));
    ResponseHead::operator=(std::move(other));
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

HttpStream::~HttpStream() {
  if (transfer_) transfer_->engine->abandon(std::move(transfer_));
}

// Not a coroutine of its own: a stream waiting for its next piece keeps the engine's frame alone.
Task<Result<std::optional<std::string>>> HttpStream::next_piece() {
  if (!transfer_) return answered_at_once<std::optional<std::string>>(Error::network("the response stream was moved away"));
  return transfer_->engine->next_piece(transfer_);
}

Task<Result<HttpResponse>> HttpStream::collect() {
  if (!transfer_) co_return Error::network("the response stream was moved away");
  std::string body;
  while (true) {
    Result<std::optional<std::string>> piece = co_await next_piece();
    if (!piece) co_return std::move(piece).error();
    if (!*piece) break;
    if (body.size() + (*piece)->size() > transfer_->max_body_bytes) {
      Error too_large = transfer_->reply_too_large("the response body is larger than the limit of " +
                                                   std::to_string(transfer_->max_body_bytes) + " bytes");
      transfer_->engine->abandon(std::move(transfer_));
      co_return too_large;
    }
    body += **piece;
  }
  co_return HttpResponse(static_cast<const ResponseHead&>(*this), std::move(body));
}

// ---------------------------------------------------------------------------------------------

HttpClient::HttpClient(HttpClientOptions options, TlsRoots roots) : options_(std::move(options)), roots_(std::move(roots)) {}

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  if (!detail::ensure_curl_initialised()) return Error::network("libcurl could not be initialised");
  for (const auto& [name, value] : options.default_headers) {
    if (!is_valid_header_name(name)) return Error::configuration("Invalid header name: " + name);
    if (!is_valid_header_value(value)) return Error::configuration("Invalid header value for " + name);
  }
  return std::make_shared<HttpClient>(std::move(options), trust_roots());
}

Result<std::shared_ptr<const HttpClient::CheckedUrl>> HttpClient::check_url(const std::string& url) const {
  {
    std::lock_guard lock(last_url_mutex_);
    if (last_url_ && last_url_->url == url) return last_url_;
  }
  Result<CheckedUrl> checked = parse_checked_url(url);
  if (!checked) return std::move(checked).error();
  auto shared = std::make_shared<const CheckedUrl>(std::move(*checked));
  std::lock_guard lock(last_url_mutex_);
  last_url_ = shared;
  return shared;
}

Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  co_return co_await send_on(executor, std::move(request));
}

Task<Result<HttpResponse>> HttpClient::send_on(const boost::asio::any_io_executor& executor, HttpRequest request) const {
  auto url = check_url(request.url);
  if (!url) return refused_at_once(std::move(url).error());
  auto engine = EngineCore::of(executor);
  if (!engine) return refused_at_once(std::move(engine).error());
  auto transfer = build_transfer(options_, roots_, *engine, std::move(request), std::move(*url), false);
  if (!transfer) return refused_at_once(std::move(transfer).error());
  return (*engine)->perform(std::move(*transfer));
}

Task<Result<HttpStream>> HttpClient::send_stream(HttpRequest request) const {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  co_return co_await send_stream_on(executor, std::move(request));
}

Task<Result<HttpStream>> HttpClient::send_stream_on(const boost::asio::any_io_executor& executor,
                                                    HttpRequest request) const {
  auto url = check_url(request.url);
  if (!url) return refused_at_once<HttpStream>(std::move(url).error());
  auto engine = EngineCore::of(executor);
  if (!engine) return refused_at_once<HttpStream>(std::move(engine).error());
  auto transfer = build_transfer(options_, roots_, *engine, std::move(request), std::move(*url), true);
  if (!transfer) return refused_at_once<HttpStream>(std::move(transfer).error());
  // The engine hands the head over as the stream that owns the transfer; a caller cancelled while
  // it waits aborts the transfer through its cancellation slot, as a non-streamed call does.
  return (*engine)->open_stream(std::move(*transfer));
}

Task<Result<HttpResponse>> HttpClient::post_json(std::string url, std::string json, HttpHeaders headers) const {
  HttpRequest request = make_request("POST", std::move(url), std::move(headers));
  request.headers.set("Content-Type", "application/json");
  request.body = std::move(json);
  co_return co_await send(std::move(request));
}

Task<Result<HttpStream>> HttpClient::post_stream(std::string url, std::string json, HttpHeaders headers) const {
  HttpRequest request = make_request("POST", std::move(url), std::move(headers));
  request.headers.set("Content-Type", "application/json");
  request.body = std::move(json);
  co_return co_await send_stream(std::move(request));
}

Task<Result<HttpResponse>> HttpClient::get(std::string url, HttpHeaders headers) const {
  co_return co_await send(make_request("GET", std::move(url), std::move(headers)));
}

Task<Result<HttpStream>> HttpClient::get_stream(std::string url, HttpHeaders headers) const {
  co_return co_await send_stream(make_request("GET", std::move(url), std::move(headers)));
}

Task<Result<HttpResponse>> HttpClient::post_form(std::string url, FormFields fields, HttpHeaders headers) const {
  HttpRequest request = make_request("POST", std::move(url), std::move(headers));
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = encode_form(fields);
  co_return co_await send(std::move(request));
}

Task<Result<HttpResponse>> HttpClient::post_multipart(std::string url, Multipart form, HttpHeaders headers) const {
  HttpRequest request = make_request("POST", std::move(url), std::move(headers));
  request.body = std::move(form);
  co_return co_await send(std::move(request));
}

// ---------------------------------------------------------------------------------------------

std::string redact_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  return parsed ? redacted(*parsed) : "<invalid url>";
}

std::string encode_form(const FormFields& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view text) {
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      }
    }
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    encode(out, name);
    out += '=';
    encode(out, value);
  }
  return out;
}

}  // namespace vantor::http
