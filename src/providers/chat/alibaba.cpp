// The Alibaba provider: wire records, request mapping, response mapping, error mapping, calls and
// stream decoding.
#include "providers/chat/alibaba.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "util/ascii_case.hpp"
#include "util/uuid.hpp"

namespace vantor {

namespace {

using namespace std::string_view_literals;

constexpr std::array kAlibabaModels = {
    "qwen3-max"sv,         "qwen-flash"sv,
    "qwen-turbo"sv,        "qwen-plus"sv,        "qwen-max"sv,           "qwen-max-longcontext"sv,
    "qwen-vl-plus"sv,      "qwen-vl-max"sv,      "qwen-coder-turbo"sv,   "qwen-coder-max"sv,
    "llama-2-7b-chat"sv,   "llama-2-13b-chat"sv, "llama-2-70b-chat"sv,   "mistral-7b-instruct"sv,
    "baichuan-2-7b-chat"sv, "baichuan-2-13b-chat"sv,
};

}  // namespace

// Messages of text and stop sequences; the text-generation API takes no tools, images or
// documents.
constinit const ProviderRecord AlibabaProvider::kRecord{
    .name = "alibaba", .default_model = "qwen-plus", .models = kAlibabaModels,
    .tools = false, .stop_sequences = true};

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

// "result_format": "message" asks for the answer as choices, the form that carries the
// reasoning of thinking models; "incremental_output" makes each streamed event hold only its
// new text.
struct AlibabaParameters {
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::vector<std::string>> stop;
  std::string result_format = "message";
  std::optional<bool> enable_thinking;
  std::optional<std::uint32_t> thinking_budget;
  std::optional<bool> incremental_output;
};
VANTOR_JSON_RECORD(AlibabaParameters, (temperature, top_p, max_tokens, stop, result_format, enable_thinking,
                                       thinking_budget, incremental_output))

struct AlibabaRequest {
  std::string model;
  AlibabaInput input;
  AlibabaParameters parameters;
};
VANTOR_JSON_RECORD(AlibabaRequest, (model, input, parameters))

struct AlibabaReplyMessage {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
};
VANTOR_JSON_RECORD(AlibabaReplyMessage, (content, reasoning_content))

struct AlibabaChoice {
  std::optional<AlibabaReplyMessage> message;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(AlibabaChoice, (message, finish_reason))

// The answer as choices ("result_format": "message"), or as one text (the older form).
struct AlibabaOutput {
  std::optional<std::string> text;
  std::optional<std::string> finish_reason;
  std::optional<std::vector<AlibabaChoice>> choices;
};
VANTOR_JSON_RECORD(AlibabaOutput, (text, finish_reason, choices))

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

constexpr auto kTimeout = std::chrono::seconds(60);

// The service's regions, each by its id and its name, with its API host.
struct Region {
  std::string_view id;
  std::string_view name;
  std::string_view host;
};
constexpr std::array<Region, 3> kRegions = {{
    {"cn-beijing", "beijing", "https://dashscope.aliyuncs.com"},
    {"ap-southeast-1", "singapore", "https://dashscope-intl.aliyuncs.com"},
    {"us-east-1", "us", "https://dashscope-us.aliyuncs.com"},
}};

}  // namespace

// ---- construction

AlibabaProvider::AlibabaProvider(std::string chat_url, providers::Engine engine)
    : RecordedProvider(kRecord), chat_url_(std::move(chat_url)), engine_(std::move(engine)) {}

Result<std::shared_ptr<AlibabaProvider>> AlibabaProvider::create(const std::string& api_key,
                                                                 const std::optional<std::string>& region) {
  const std::string_view wanted = region ? std::string_view(*region) : kRegions.front().id;
  const auto found = std::find_if(kRegions.begin(), kRegions.end(),
                                  [&](const Region& r) {
                                    return equals_ignoring_ascii_case(r.id, wanted) ||
                                           equals_ignoring_ascii_case(r.name, wanted);
                                  });
  if (found == kRegions.end()) {
    return Error::configuration("Unknown Alibaba region '" + std::string(wanted) +
                                "': the regions are cn-beijing, ap-southeast-1 and us-east-1");
  }
  Result<providers::Engine> engine =
      providers::make_engine({.api_key = api_key, .timeout = kTimeout}, {.key_required = false}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<AlibabaProvider>(std::string(found->host) + std::string(kAlibabaChatPath), std::move(*engine));
}

Result<MadeProvider> AlibabaProvider::make(const ProviderRow&, ProviderSettings settings, const EnvLookup&) {
  return made(create(settings.take(SettingKey::ApiKey).value_or(""), settings.take(SettingKey::Region)));
}

// ---- request mapping

std::string AlibabaProvider::effective_model(const std::string& model) {
  return model.empty() ? std::string(*kRecord.default_model) : model;
}

// The system prompt goes first, as the service's system role; each turn is its text (a turn
// without text is left out). Thinking is as the request asks; a call that does not ask is not
// streamed, and thinking models refuse to think without a stream, so it asks them not to.
std::string AlibabaProvider::request_body(const CompletionRequest& request, bool streaming) {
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
  AlibabaParameters& parameters = wire.parameters;
  parameters.temperature = request.temperature;
  parameters.top_p = request.top_p;
  parameters.max_tokens = request.max_tokens;
  if (request.stop_sequences && !request.stop_sequences->empty()) parameters.stop = request.stop_sequences;
  if (request.thinking) {
    parameters.enable_thinking = request.thinking->thinking_type == ThinkingType::Enabled;
    if (*parameters.enable_thinking) parameters.thinking_budget = request.thinking->budget_tokens;
  } else if (!streaming) {
    parameters.enable_thinking = false;
  }
  if (streaming) parameters.incremental_output = true;
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

namespace {

// What one reply (or one streamed event) says.
struct Said {
  std::string reasoning;
  std::optional<std::string> text;
  std::optional<StopReason> stop_reason;  // none while the answer goes on
  Usage usage;
};

// A body naming a code other than "200" is the service's refusal.
Result<Said> said_by(AlibabaTextGenResponse& reply) {
  if (reply.code && !reply.code->empty() && *reply.code != "200") {
    return Error::other("Alibaba API error " + *reply.code + ": " + reply.message.value_or("Unknown error"));
  }
  Said said;
  std::optional<std::string> finish_reason;
  if (reply.output) {
    AlibabaOutput& output = *reply.output;
    if (output.choices && !output.choices->empty()) {
      AlibabaChoice& choice = output.choices->front();
      if (choice.message) {
        said.text = std::move(choice.message->content);
        said.reasoning = choice.message->reasoning_content.value_or("");
      }
      finish_reason = std::move(choice.finish_reason);
    } else {
      said.text = std::move(output.text);
      finish_reason = std::move(output.finish_reason);
    }
  }
  // The service writes "null" while the answer goes on.
  if (finish_reason && *finish_reason != "null") said.stop_reason = openai_family::stop_reason_from(finish_reason);
  if (reply.usage) said.usage = Usage::of(reply.usage->input_tokens.value_or(0), reply.usage->output_tokens.value_or(0));
  return said;
}

// A reply without an answer is no answer, and reads as a reply that could not be decoded.
Result<CompletionResponse> answer_of(Said said, std::string model) {
  if (!said.text) return Error::json("The Alibaba reply holds no answer (no output text)");
  CompletionResponse response;
  response.id = random_uuid_v4();
  response.model = std::move(model);
  if (!said.reasoning.empty()) response.content.push_back(ContentBlock::thinking(std::move(said.reasoning)));
  response.content.push_back(ContentBlock::text(std::move(*said.text)));
  response.stop_reason = said.stop_reason.value_or(StopReason::EndTurn);
  response.usage = said.usage;
  return response;
}

// Whether the request asks the model to think: the service thinks only in a stream.
bool asks_thinking(const CompletionRequest& request) {
  return request.thinking && request.thinking->thinking_type == ThinkingType::Enabled;
}

}  // namespace

Result<CompletionResponse> AlibabaProvider::decode_response(std::string_view body, std::string model) {
  Result<AlibabaTextGenResponse> reply = json::read<AlibabaTextGenResponse>(body);
  if (!reply) return std::move(reply).error();
  Result<Said> said = said_by(*reply);
  if (!said) return std::move(said).error();
  return answer_of(std::move(*said), std::move(model));
}

// The events as the stream decoder reads them (lines that do not read are passed over), joined:
// the reasoning and the text in order, the finishing event's stop reason and usage.
Result<CompletionResponse> AlibabaProvider::decode_streamed_response(std::string_view body, std::string model) {
  Said whole;
  bool finished = false;
  auto take = [&](std::string_view payload) -> std::optional<Error> {
    Result<AlibabaTextGenResponse> event = json::read<AlibabaTextGenResponse>(payload);
    if (!event || finished) return std::nullopt;
    Result<Said> said = said_by(*event);
    if (!said) return std::move(said).error();
    whole.reasoning += said->reasoning;
    if (said->text) whole.text = whole.text.value_or("") + *said->text;
    if (said->stop_reason) {
      finished = true;
      whole.stop_reason = said->stop_reason;
      whole.usage = said->usage;
    }
    return std::nullopt;
  };
  DataLineDecoder lines;
  for (std::string_view payload : lines.feed(body)) {
    if (std::optional<Error> failed = take(payload)) return std::move(*failed);
  }
  if (const std::optional<Error>& failure = lines.failure()) return *failure;
  if (std::optional<std::string_view> last = lines.finish()) {
    if (std::optional<Error> failed = take(*last)) return std::move(*failed);
  }
  if (!finished) return Error::json("The Alibaba stream ended before its last event");
  return answer_of(std::move(whole), std::move(model));
}

// ---- error mapping

Error AlibabaProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return providers::error_from_status_and_body("Alibaba", head, body);
}

// ---- calls and stream decoding

namespace {

http::HttpHeaders event_stream_headers() {
  http::HttpHeaders sse;
  sse.set("X-DashScope-SSE", "enable");
  return sse;
}

}  // namespace

// A call that asks for thinking is refused by the service unless it streams ("parameter.
// enable_thinking must be set to false for non-streaming calls"): it goes as a stream, read whole.
Task<Result<CompletionResponse>> AlibabaProvider::complete_checked(CompletionRequest request) const {
  const bool streamed = asks_thinking(request);
  std::string body = request_body(request, streamed);
  auto decode = [model = effective_model(request.model), streamed](std::string_view reply) {
    return streamed ? decode_streamed_response(reply, model) : decode_response(reply, model);
  };
  // Named before the co_await: GCC 12 may destroy temporaries inside one twice.
  http::HttpHeaders headers = streamed ? event_stream_headers() : http::HttpHeaders{};
  co_return co_await engine_.post<CompletionResponse>(chat_url_, std::move(body), decode, std::move(headers));
}

Task<Result<CompletionStream>> AlibabaProvider::complete_stream_checked(CompletionRequest request) const {
  http::HttpRequest post = providers::Engine::json_post(chat_url_, request_body(request, true), event_stream_headers());
  return engine_.stream(std::move(post), AlibabaStreamDecoder{});
}

void AlibabaStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  if (finished_) {
    out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
  } else {
    out.push_back(Error::stream("The stream ended before its last event"));
  }
}

void AlibabaStreamDecoder::handle(std::string_view payload, CompletionStream::ItemQueue& out) {
  if (finished_) return;
  Result<AlibabaTextGenResponse> event = json::read<AlibabaTextGenResponse>(payload);
  if (!readable(event, payload, out)) return;
  Result<Said> said = said_by(*event);
  if (!said) {
    stop_with(Error::stream(said.error().message()), out);
    return;
  }
  if (!started_) {
    started_ = true;
    out.push_back(StreamChunk::marker(StreamEventType::MessageStart));
  }
  if (!said->reasoning.empty()) {
    out.push_back(StreamChunk::block_delta(0, ContentDelta::Thinking{std::move(said->reasoning)}));
  }
  if (said->text && !said->text->empty()) {
    out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(*said->text)}));
  }
  if (said->stop_reason) {
    finished_ = true;
    out.push_back(StreamChunk::message_delta(said->stop_reason, said->usage));
  }
}

}  // namespace vantor
