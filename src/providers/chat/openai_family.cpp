#include "providers/chat/openai_family.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

namespace vantor::openai_family {

Result<void> check_base_url(const std::optional<std::string>& base_url) {
  if (!base_url) return {};
  std::string scheme = base_url->substr(0, base_url->find(':'));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (scheme == "http" || scheme == "https") {
    if (base_url->compare(scheme.size(), 3, "://") == 0) return {};
  }
  return Error::configuration("Invalid base URL: only http:// and https:// URLs are supported");
}

Result<std::shared_ptr<http::HttpClient>> make_client(http::HttpHeaders headers, std::chrono::nanoseconds timeout) {
  http::HttpClientOptions options;
  options.default_headers = std::move(headers);
  options.timeout = timeout;
  Result<std::shared_ptr<http::HttpClient>> client = http::HttpClient::create(std::move(options));
  if (!client) return Error::network(client.error().message());
  return client;
}

std::vector<ToolResultPair> collect_tool_results(const std::vector<ContentBlock>& blocks) {
  std::vector<ToolResultPair> results;
  for (const ContentBlock& block : blocks) {
    if (const auto* result = block.as_tool_result()) results.push_back({result->tool_use_id, result->content});
  }
  return results;
}

std::string tool_arguments_text(const JsonValue& input) { return json::write_value(input); }

StopReason stop_reason_from(const std::optional<std::string>& finish_reason) {
  if (!finish_reason) return StopReason::EndTurn;
  if (*finish_reason == "length") return StopReason::MaxTokens;
  if (*finish_reason == "tool_calls") return StopReason::ToolUse;
  if (*finish_reason == "content_filter") return StopReason::ContentFilter;
  return StopReason::EndTurn;
}

JsonValue tool_input_from_arguments(std::string_view arguments) {
  // Some servers send no text at all for a tool without parameters.
  if (arguments.find_first_not_of(" \t\r\n") == std::string_view::npos) return JsonValue::object();
  Result<JsonValue> parsed = json::read_value(arguments);
  if (parsed) return std::move(*parsed);
  return JsonValue(std::string(arguments));
}

namespace {

// Seconds as a duration, refusing what is negative, not a number, or beyond any sane wait.
std::optional<Error::Duration> seconds_duration(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  constexpr double kLongest = 1e9;  // about 31 years: far past any cap, far below overflow
  const double nanos = std::min(seconds, kLongest) * 1e9;
  return Error::Duration(static_cast<Error::Duration::rep>(nanos));
}

std::optional<double> parse_number(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::optional<std::chrono::system_clock::time_point> parse_http_date(std::string_view text) {
  std::tm tm{};
  const std::string copy(text);
  const char* end = strptime(copy.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

}  // namespace

std::optional<Error::Duration> retry_after(const http::HttpHeaders& headers, std::chrono::system_clock::time_point now) {
  if (auto ms = headers.get("retry-after-ms")) {
    if (auto value = parse_number(*ms)) {
      if (auto duration = seconds_duration(*value / 1000.0)) return duration;
    }
  }
  if (auto header = headers.get("retry-after")) {
    if (auto value = parse_number(*header)) return seconds_duration(*value);
    if (auto date = parse_http_date(*header)) {
      const auto wait = std::chrono::duration_cast<Error::Duration>(*date - now);
      return wait.count() > 0 ? wait : Error::Duration::zero();
    }
  }
  return std::nullopt;
}

Error with_retry_after(Error error, const http::ResponseHead& head) {
  if (error.kind() != ErrorKind::RateLimited || error.retry_after()) return error;
  if (auto wait = retry_after(head.headers())) return Error::rate_limited(error.message(), wait);
  return error;
}

Error error_from_status(const http::ResponseHead& head, std::string message, Error otherwise) {
  const std::uint16_t status = head.status();
  if (status == 401 || status == 403) return Error::authentication(std::move(message));
  if (status == 429) return Error::rate_limited(std::move(message), retry_after(head.headers()));
  if (status >= 500) return Error::server(status, std::move(message));
  return otherwise;
}

std::optional<std::string> code_text(const JsonValue& code) {
  if (code.is_string()) return code.get<std::string>();
  if (code.is_number_integer()) return code.dump();
  return std::nullopt;
}

std::optional<std::string> code_text(const std::optional<JsonValue>& code) {
  return code ? code_text(*code) : std::nullopt;
}

Error stream_error(const JsonValue& error, ErrorTable table) {
  std::string message = "Unknown error";
  if (error.is_string()) {
    message = error.get<std::string>();
  } else if (error.is_object()) {
    if (auto found = error.find("message"); found != error.end() && found->is_string()) message = found->get<std::string>();
    for (const char* key : {"code", "type"}) {
      auto found = error.find(key);
      if (found == error.end()) continue;
      if (auto name = code_text(*found)) {
        if (auto mapped = table(*name, message)) return std::move(*mapped);
      }
    }
  }
  return Error::stream(std::move(message));
}

Task<Result<CompletionResponse>> post_completion(const http::HttpClient& client, std::string url, std::string body,
                                                 DecodeReply decode, MapErrorReply map_error) {
  Result<http::HttpResponse> reply = co_await client.post_json(std::move(url), std::move(body));
  if (!reply) co_return std::move(reply).error();
  if (!reply->is_success()) co_return map_error(*reply, reply->body());
  co_return decode(reply->body());
}

}  // namespace vantor::openai_family
