#include "providers/chat/openai_family.hpp"

namespace vantor::openai_family {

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
