// The Alibaba provider: wire records, request mapping, response mapping, error mapping, calls.
#include "providers/chat/alibaba.hpp"

#include <chrono>
#include <vector>

#include "interfaces/request_headers.hpp"
#include "json/json.hpp"
#include "providers/http_errors.hpp"
#include "providers/replay_stream.hpp"
#include "util/uuid.hpp"

namespace vantor {

// ---- wire records

namespace {

struct AlibabaMessage {
  std::string role;
  std::string content;
};
VANTOR_JSON_RECORD(AlibabaMessage, (role, content))

struct AlibabaInput {
  std::vector<AlibabaMessage> messages;
};
VANTOR_JSON_RECORD(AlibabaInput, (messages))

struct AlibabaParameters {
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
};
VANTOR_JSON_RECORD(AlibabaParameters, (temperature, top_p, max_tokens))

struct AlibabaRequest {
  std::string model;
  AlibabaInput input;
  AlibabaParameters parameters;
};
VANTOR_JSON_RECORD(AlibabaRequest, (model, input, parameters))

struct AlibabaOutput {
  std::optional<std::string> text;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(AlibabaOutput, (text, finish_reason))

struct AlibabaUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
};
VANTOR_JSON_RECORD(AlibabaUsage, (input_tokens, output_tokens))

struct AlibabaTextGenResponse {
  std::optional<AlibabaOutput> output;
  std::optional<AlibabaUsage> usage;
  std::optional<std::string> code;
  std::optional<std::string> message;
};
VANTOR_JSON_RECORD(AlibabaTextGenResponse, (output, usage, code, message))

constexpr std::string_view kDefaultModel = "qwen-max-longcontext";
constexpr auto kTimeout = std::chrono::seconds(60);

}  // namespace

// ---- construction

AlibabaProvider::AlibabaProvider(providers::Engine engine) : engine_(std::move(engine)) {}

Result<std::shared_ptr<AlibabaProvider>> AlibabaProvider::create(const std::string& api_key) {
  http::HttpHeaders headers;
  if (auto added = add_api_key_header(headers, "Authorization", "Bearer " + api_key); !added) {
    return std::move(added).error();
  }
  headers.set("Content-Type", "application/json");
  Result<providers::Engine> engine =
      providers::Engine::create({.headers = std::move(headers), .timeout = kTimeout, .map_error = &map_error_response});
  if (!engine) return std::move(engine).error();
  return std::make_shared<AlibabaProvider>(std::move(*engine));
}

Result<MadeProvider> AlibabaProvider::make(const ProviderRow&, ProviderSettings settings, const EnvLookup&) {
  return made(create(settings.take(SettingKey::ApiKey).value_or("")));
}

// ---- request mapping

std::string AlibabaProvider::effective_model(const std::string& model) {
  return model.empty() ? std::string(kDefaultModel) : model;
}

// The system prompt goes first, as the service's system role; each turn is its text (a turn
// without text is left out). Tools and images have no place on this API.
std::string AlibabaProvider::request_body(const CompletionRequest& request) {
  AlibabaRequest wire;
  wire.model = effective_model(request.model);
  std::vector<AlibabaMessage>& messages = wire.input.messages;
  if (request.system) messages.push_back({"system", *request.system});
  for (const Message& message : request.messages) {
    if (std::none_of(message.content.begin(), message.content.end(), [](const ContentBlock& b) { return b.is_text(); })) {
      continue;
    }
    messages.push_back({std::string(to_string(message.role)), message.text_content()});
  }
  wire.parameters = {request.temperature, request.top_p, request.max_tokens};
  return json::write(wire);
}

// ---- response mapping

// A body naming a code other than "200" is the service's refusal; a body without an answer is
// no answer, and reads as a reply that could not be decoded.
Result<CompletionResponse> AlibabaProvider::decode_response(std::string_view body, std::string model) {
  Result<AlibabaTextGenResponse> reply = json::read<AlibabaTextGenResponse>(body);
  if (!reply) return std::move(reply).error();
  if (reply->code && !reply->code->empty() && *reply->code != "200") {
    return Error::other("Alibaba API error " + *reply->code + ": " + reply->message.value_or("Unknown error"));
  }
  if (!reply->output || !reply->output->text) return Error::json("The Alibaba reply holds no answer (no output.text)");
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = std::move(model);
  response.content.push_back(ContentBlock::text(std::move(*reply->output->text)));
  response.stop_reason = reply->output->finish_reason == "length" ? StopReason::MaxTokens : StopReason::EndTurn;
  if (reply->usage) {
    response.usage = Usage{reply->usage->input_tokens.value_or(0), reply->usage->output_tokens.value_or(0), 0, 0};
  }
  return response;
}

// ---- error mapping

Error AlibabaProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  const std::uint16_t status = head.status();
  if (status == 401 || status == 403) return Error::authentication("Alibaba authentication failed: " + std::string(body));
  if (status == 429) return providers::with_retry_after(Error::rate_limited("Alibaba rate limited"), head);
  if (status >= 500) return Error::server(status, std::string(body));
  return Error::other("Alibaba error (" + http::status_display(status) + "): " + std::string(body));
}

// ---- calls

Task<Result<CompletionResponse>> AlibabaProvider::complete(CompletionRequest request) const {
  std::string url(kAlibabaChatUrl);
  std::string body = request_body(request);
  auto decode = [model = effective_model(request.model)](std::string_view reply) { return decode_response(reply, model); };
  co_return co_await engine_.post<CompletionResponse>(std::move(url), std::move(body), decode);
}

Task<Result<CompletionStream>> AlibabaProvider::complete_stream(CompletionRequest request) const {
  Result<CompletionResponse> response = co_await complete(std::move(request));
  if (!response) co_return std::move(response).error();
  co_return providers::replay_stream(std::move(*response));
}

}  // namespace vantor
