// The OpenAI provider: wire records (openai_wire.hpp), request mapping, response mapping, error
// mapping, stream decoding, then the embeddings call.
#include "providers/chat/openai.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>

#include "interfaces/request_headers.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_responses.hpp"
#include "providers/chat/openai_responses_stream.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "providers/request_notes.hpp"
#include "util/ascii_case.hpp"
#include "util/base64.hpp"

namespace vantor {

using namespace openai_wire;

namespace {

using namespace std::string_view_literals;

// The chat models the API still serves (its reference's model list less what its deprecations page
// has shut down: gpt-5, o1, o3, o4-mini, gpt-4, gpt-3.5-turbo and the previews among them).
constexpr std::array kOpenAIModels = {
    "gpt-6.1-sol"sv,  "gpt-6-sol"sv,     "gpt-6-astra"sv,  "gpt-6-luna"sv,  "gpt-5.6-sol"sv,
    "gpt-5.6-terra"sv, "gpt-5.6-luna"sv, "gpt-5.5"sv,      "gpt-5.4"sv,     "gpt-5.4-mini"sv,
    "gpt-5.4-nano"sv, "gpt-5.2"sv,       "gpt-5.2-pro"sv,  "gpt-5.1"sv,     "gpt-4.1"sv,
    "gpt-4.1-mini"sv, "gpt-4o"sv,        "gpt-4o-mini"sv,
};

}  // namespace

// Documents go by their data or file id, never by URL, and the Responses API takes no stop
// sequences: refuse_request() says so.
constinit const ProviderRecord OpenAIProvider::kRecord{
    .name = "openai", .default_model = "gpt-5.2", .models = kOpenAIModels,
    .tools = true, .vision = true, .documents = true, .stop_sequences = true};

// ---- construction

OpenAIProvider::OpenAIProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<OpenAIProvider>> OpenAIProvider::create(ProviderConfig config) {
  http::HttpHeaders fixed;
  if (config.organization) {
    if (auto added = add_checked_header(fixed, "OpenAI-Organization", *config.organization, "Invalid organization ID");
        !added) {
      return std::move(added).error();
    }
  }
  fixed.set("Content-Type", "application/json");
  Result<providers::Engine> engine = providers::make_engine(
      config, {.fixed = std::move(fixed), .honour_custom_headers = true}, &map_openai_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<OpenAIProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> OpenAIProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  config.base_url = settings.take(SettingKey::BaseUrl);
  return made(create(std::move(config)), row.embeds);
}

std::string OpenAIProvider::chat_url() const {
  if (config_.base_url) return *config_.base_url;
  return std::string(kOpenAIApiRoot) + "/v1/chat/completions";
}

// The endpoint `path` ("/embeddings") of the API whose chat URL is configured: its
// "/chat/completions" replaced by `path`.
std::string OpenAIProvider::sibling_url(std::string_view path) const {
  if (!config_.base_url) return std::string(kOpenAIApiRoot) + "/v1" + std::string(path);
  std::string url = *config_.base_url;
  constexpr std::string_view kChat = "/chat/completions";
  for (std::size_t at = url.find(kChat); at != std::string::npos; at = url.find(kChat, at + path.size())) {
    url.replace(at, kChat.size(), path);
  }
  return url;
}

std::string OpenAIProvider::embeddings_url() const { return sibling_url("/embeddings"); }
std::string OpenAIProvider::responses_url() const { return sibling_url("/responses"); }

// ---- request mapping

namespace {

// The reasoning efforts the service knows, lowest first.
constexpr std::array<std::string_view, 7> kEfforts = {"none", "minimal", "low", "medium", "high", "xhigh", "max"};

// What chat completions take of function tools on a reasoning model; a tool request they cannot
// serve goes through the Responses API.
enum class ChatTools : std::uint8_t {
  WithAnyEffort,
  WithoutReasoning,  // only with reasoning_effort "none": tools with thinking asked go through Responses
  Never,             // the model takes no "none", so every tool request goes through Responses
};

// The reasoning rules of one model family: the lowest and highest effort its models take, and
// their tools on chat completions. A new family is one row.
struct ReasoningFamily {
  std::string_view prefix;
  std::string_view lowest;
  std::string_view highest;
  ChatTools tools = ChatTools::WithAnyEffort;
};

// Most specific prefix first; an "o" followed by a digit (o1, o3-mini, o4-mini) is the last row.
constexpr std::array<ReasoningFamily, 13> kReasoningFamilies{{
    {"gpt-6.1", "low", "max", ChatTools::Never},
    {"gpt-6-astra", "low", "max", ChatTools::Never},
    {"gpt-6", "none", "max", ChatTools::WithoutReasoning},
    {"gpt-5.6", "none", "max", ChatTools::WithoutReasoning},
    {"gpt-5.5", "none", "xhigh", ChatTools::WithoutReasoning},
    {"gpt-5.4", "none", "xhigh", ChatTools::WithoutReasoning},
    {"gpt-5.3", "none", "xhigh"},
    {"gpt-5.2", "none", "xhigh"},
    {"gpt-5.1-codex-max", "none", "xhigh"},
    {"gpt-5.1", "none", "high"},
    {"gpt-5-pro", "high", "high"},
    {"gpt-5", "minimal", "high"},
    {"o", "low", "high"},
}};

// A fine-tune ("ft:gpt-5-mini:org::id") follows the model it was tuned from.
std::string base_model_id(std::string_view model) {
  std::string id = ascii_lowercase(model);
  if (id.starts_with("ft:")) id.erase(0, 3);
  return id;
}

// The family of a reasoning model; none for any other model (image and video models among them).
const ReasoningFamily* reasoning_family(std::string_view model) {
  const std::string id = base_model_id(model);
  if (id.find("image") != std::string::npos || id.find("sora") != std::string::npos) return nullptr;
  if (id.size() >= 2 && id[0] == 'o' && id[1] >= '0' && id[1] <= '9') return &kReasoningFamilies.back();
  for (const ReasoningFamily& family : kReasoningFamilies) {
    if (family.prefix != "o" && id.starts_with(family.prefix)) return &family;
  }
  return nullptr;
}

std::size_t effort_rank(std::string_view effort) {
  return static_cast<std::size_t>(std::find(kEfforts.begin(), kEfforts.end(), effort) - kEfforts.begin());
}

// The effort asked for, moved into what the family takes.
std::string_view clamped(std::string_view effort, const ReasoningFamily& family) {
  const std::size_t rank = std::clamp(effort_rank(effort), effort_rank(family.lowest), effort_rank(family.highest));
  return kEfforts[rank];
}

// The effort the thinking settings ask for: off is "none", an explicit effort chooses (Max the
// highest the service knows), a budget decides only without one.
std::optional<std::string_view> asked_effort(const std::optional<ThinkingConfig>& thinking) {
  if (!thinking) return std::nullopt;
  if (thinking->thinking_type == ThinkingType::Disabled) return "none";
  if (thinking->effort) {
    switch (*thinking->effort) {
      case ThinkingEffort::Low: return "low";
      case ThinkingEffort::Medium: return "medium";
      case ThinkingEffort::High: return "high";
      case ThinkingEffort::Max: return kEfforts.back();
    }
  }
  if (!thinking->budget_tokens) return "medium";
  if (*thinking->budget_tokens < 2048) return "low";
  if (*thinking->budget_tokens <= 6144) return "medium";
  return "high";
}

bool has_tools(const CompletionRequest& request) { return request.tools && !request.tools->empty(); }

bool thinking_asked(const CompletionRequest& request) {
  return request.thinking && request.thinking->thinking_type == ThinkingType::Enabled;
}

// Whether chat completions would refuse the request's tools on the family's models: always where
// they take none, and with thinking asked where they take them only without reasoning.
bool chat_refuses_tools(const CompletionRequest& request, const ReasoningFamily& family) {
  if (!has_tools(request) || family.tools == ChatTools::WithAnyEffort) return false;
  return family.tools == ChatTools::Never || thinking_asked(request);
}

// The effort asked for, within the family's range; none when nothing was asked.
std::optional<std::string> asked_effort_for(const CompletionRequest& request, const ReasoningFamily& family) {
  std::optional<std::string_view> asked = asked_effort(request.thinking);
  if (!asked) return std::nullopt;
  return std::string(clamped(*asked, family));
}

// The effort sent on chat completions: the one asked for; with tools on a model that takes them
// only without reasoning, "none" (also when nothing was asked: the model's own default may not be
// "none"). Where that would drop thinking asked for, the request goes through Responses instead.
std::optional<std::string> effort_for(const CompletionRequest& request, const ReasoningFamily& family) {
  if (has_tools(request) && family.tools == ChatTools::WithoutReasoning) return "none";
  return asked_effort_for(request, family);
}

OpenAIRequest convert_request(const CompletionRequest& request, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(
      request, request.system, streaming, {.documents = openai_family::MessageRules::Documents::Inline});
  if (request.prediction) wire.prediction = OpenAIPrediction{"content", *request.prediction};
  // Reasoning models refuse the sampling fields and take their token limit under another name.
  if (const ReasoningFamily* family = reasoning_family(request.model)) {
    wire.max_completion_tokens = std::exchange(wire.max_tokens, std::nullopt);
    wire.temperature.reset();
    wire.top_p.reset();
    OpenAIProvider::note_sampling_left_out(request, OpenAIProvider::kRecord.name, request.model);
    wire.reasoning_effort = effort_for(request, *family);
  }
  return wire;
}

}  // namespace

bool OpenAIProvider::is_reasoning_model(std::string_view model) { return reasoning_family(model) != nullptr; }

void OpenAIProvider::note_sampling_left_out(const CompletionRequest& request, std::string_view provider,
                                            std::string_view model) {
  if (!request.temperature && !request.top_p) return;
  providers::note_request_change(provider, model, "temperature and top_p left out: reasoning models refuse them");
}

bool OpenAIProvider::uses_responses_api(const CompletionRequest& request, std::string_view model) {
  const ReasoningFamily* family = reasoning_family(model);
  return family && chat_refuses_tools(request, *family);
}

std::optional<std::string> OpenAIProvider::responses_body(const CompletionRequest& request, std::string_view model,
                                                          bool streaming) {
  if (!uses_responses_api(request, model)) return std::nullopt;
  note_sampling_left_out(request, kRecord.name, model);
  return openai_responses::request_body(request, model, asked_effort_for(request, *reasoning_family(model)), streaming);
}

std::optional<std::string> OpenAIProvider::deployment_reasoning_effort(const CompletionRequest& request,
                                                                       std::string_view deployment) {
  // A deployment whose name tells no family: the efforts every current reasoning model takes.
  static constexpr ReasoningFamily kAnyModel{"", "none", "high"};
  const ReasoningFamily* family = reasoning_family(deployment);
  return effort_for(request, family ? *family : kAnyModel);
}

std::optional<Error> OpenAIProvider::refuse_tools_and_reasoning(const CompletionRequest& request,
                                                                std::string_view model) {
  const ReasoningFamily* family = reasoning_family(model);
  if (!family || !chat_refuses_tools(request, *family)) return std::nullopt;
  if (family->tools == ChatTools::Never) {
    return Error::invalid_request(std::string(model) +
                                  " takes function tools only through OpenAI's Responses API, not through chat "
                                  "completions, which this provider uses; nothing was sent");
  }
  return Error::invalid_request(std::string(model) +
                                " takes function tools on chat completions only with reasoning off: ask for "
                                "tools or for thinking, not both; nothing was sent");
}

std::string OpenAIProvider::request_body(const CompletionRequest& request, bool streaming) {
  if (auto body = responses_body(request, request.model, streaming)) return std::move(*body);
  return providers::add_extra_fields(json::write(convert_request(request, streaming)), request.extra);
}

// ---- response mapping

Result<CompletionResponse> OpenAIProvider::decode_response(std::string_view body) {
  return openai_family::decode_reply<OpenAIResponse>(body);
}

// ---- error mapping

namespace {

// The service's error names, matched against "code" first, then "type".
std::optional<Error> from_error_table(std::string_view name, const std::string& message, std::uint16_t status) {
  if (name == "server_error") return Error::server(status >= 500 ? status : 500, message);
  if (name == "invalid_api_key" || name == "authentication_error") return Error::authentication(message);
  if (name == "model_not_found") return Error::model_not_found(message);
  if (name == "rate_limit_exceeded") return Error::rate_limited(message);
  if (name == "invalid_request_error") return Error::invalid_request(message);
  if (name == "context_length_exceeded") return Error::context_length_exceeded(message);
  return std::nullopt;
}

std::optional<Error> from_error_object(const OpenAIError& error, std::uint16_t status) {
  if (auto code = openai_family::code_text(error.code)) {
    if (auto mapped = from_error_table(*code, error.message, status)) return mapped;
  }
  if (error.type) return from_error_table(*error.type, error.message, status);
  return std::nullopt;
}

}  // namespace

Error map_openai_error_response(const http::ResponseHead& head, std::string_view body) {
  return openai_family::map_error_reply<OpenAIErrorResponse>(
      head, body, &from_error_object,
      [](std::uint16_t status, const std::string& message) { return Error::server(status, message); });
}

std::optional<Error> openai_error_table(std::string_view name, const std::string& message) {
  return from_error_table(name, message, 500);
}

Error OpenAIProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return map_openai_error_response(head, body);
}

// ---- calls and stream decoding

std::optional<Error> OpenAIProvider::refuse_request(const CompletionRequest& request) {
  // Every kind of content goes (its record says so); documents go as file parts by their data or file id; the service fetches none by URL.
  for (const Message& message : request.messages) {
    for (const ContentBlock& block : message.content) {
      const auto* document = block.get_if<ContentBlock::Document>();
      if (document && std::holds_alternative<DocumentSource::Url>(document->source.value)) {
        return Error::invalid_request("openai cannot send documents by URL: its service takes a document's data or "
                                      "file id, and nothing was sent");
      }
    }
  }
  if (uses_responses_api(request)) return openai_responses::refuse_unsendable(request, request.model);
  return std::nullopt;
}

std::optional<Error> OpenAIProvider::refused(const CompletionRequest& request) const { return refuse_request(request); }

// One that chat completions would refuse goes through the Responses API.
Task<Result<CompletionResponse>> OpenAIProvider::complete_checked(CompletionRequest request) const {
  const bool responses = uses_responses_api(request);
  // Arguments named before the co_await: GCC 12 may destroy temporaries inside one twice.
  std::string url = responses ? responses_url() : chat_url();
  std::string body = request_body(request, false);
  co_return co_await engine_.post<CompletionResponse>(
      std::move(url), std::move(body), responses ? &openai_responses::decode_response : &decode_response);
}

Task<Result<CompletionStream>> OpenAIProvider::complete_stream_checked(CompletionRequest request) const {
  if (uses_responses_api(request)) {
    http::HttpRequest post = providers::Engine::json_post(responses_url(), request_body(request, true));
    return engine_.stream(std::move(post), openai_responses::EventDecoder{});
  }
  http::HttpRequest post = providers::Engine::json_post(chat_url(), request_body(request, true));
  return engine_.stream(std::move(post), openai_family::ChunkDecoder<OpenAIStreamResponse>(&openai_error_table));
}

// ---- embeddings

namespace {

using namespace std::string_view_literals;

constexpr std::array kOpenAIEmbeddingModels = {
    "text-embedding-3-small"sv, "text-embedding-3-large"sv, "text-embedding-ada-002"sv};
constexpr std::array<std::pair<std::string_view, std::size_t>, 3> kOpenAIEmbeddingDimensions = {{
    {"text-embedding-3-small", 1536},
    {"text-embedding-3-large", 3072},
    {"text-embedding-ada-002", 1536},
}};
constexpr std::array kOpenAIDimensionModels = {"text-embedding-3-small"sv, "text-embedding-3-large"sv};

}  // namespace

constinit const EmbeddingRecord OpenAIProvider::kEmbeddingRecord{
    "openai", "text-embedding-3-small", kOpenAIEmbeddingModels, 2048, kOpenAIEmbeddingDimensions,
    kOpenAIDimensionModels};


std::optional<std::size_t> OpenAIProvider::embedding_dimensions(std::string_view model) const {
  return kEmbeddingRecord.embedding_dimensions(model);
}
std::string_view OpenAIProvider::default_embedding_model() const {
  return kEmbeddingRecord.default_embedding_model;
}
std::size_t OpenAIProvider::max_batch_size() const { return kEmbeddingRecord.max_batch_size; }
bool OpenAIProvider::supports_dimensions(std::string_view model) const {
  return kEmbeddingRecord.supports_dimensions(model);
}
ModelList OpenAIProvider::supported_embedding_models() const {
  return kEmbeddingRecord.supported_embedding_models;
}

std::string OpenAIProvider::embedding_request_body(const EmbeddingRequest& request) {
  OpenAIEmbeddingRequest wire;
  wire.model = request.model;
  if (const auto* single = std::get_if<EmbeddingInput::Single>(&request.input.value)) {
    wire.input = single->text;
  } else {
    wire.input = std::get<EmbeddingInput::Batch>(request.input.value).texts;
  }
  wire.dimensions = request.dimensions;
  if (request.encoding_format) {
    wire.encoding_format =
        *request.encoding_format == EncodingFormat::Base64 ? OpenAIEncodingFormat::Base64 : OpenAIEncodingFormat::Float;
  }
  return json::write(wire);
}

namespace {

// The vector of a "base64" reply: strict base64 of whole little-endian 32-bit floats. A payload
// that does not decode is the served reply's fault, a JSON error like any other unreadable body.
Result<std::vector<float>> decode_base64_floats(std::string_view text, std::size_t position) {
  const auto fault = [position](std::string_view why) {
    return Error::json("Invalid base64 embedding in data[" + std::to_string(position) + "]: " + std::string(why));
  };
  Result<std::string> bytes = base64_decode(text);
  if (!bytes) return fault(bytes.error().message());
  if (bytes->size() % 4 != 0) {
    return fault(std::to_string(bytes->size()) + " bytes are not a whole number of 32-bit floats");
  }
  std::vector<float> values(bytes->size() / 4);
  const auto* at = reinterpret_cast<const unsigned char*>(bytes->data());
  for (float& value : values) {
    const std::uint32_t word = std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
                               std::uint32_t{at[3]} << 24;
    value = std::bit_cast<float>(word);
    at += 4;
  }
  return values;
}

}  // namespace

Result<EmbeddingResponse> OpenAIProvider::decode_embedding_response(std::string_view body) {
  Result<OpenAIEmbeddingResponse> reply = json::read<OpenAIEmbeddingResponse>(body);
  if (!reply) return std::move(reply).error();
  EmbeddingResponse response;
  response.model = std::move(reply->model);
  response.embeddings.reserve(reply->data.size());
  for (std::size_t position = 0; position < reply->data.size(); ++position) {
    OpenAIEmbeddingData& data = reply->data[position];
    if (auto* encoded = std::get_if<std::string>(&data.embedding)) {
      Result<std::vector<float>> values = decode_base64_floats(*encoded, position);
      if (!values) return std::move(values).error();
      response.embeddings.push_back({data.index, std::move(*values)});
    } else {
      response.embeddings.push_back({data.index, std::move(std::get<std::vector<float>>(data.embedding))});
    }
  }
  response.usage = {reply->usage.prompt_tokens, reply->usage.total_tokens};
  return response;
}

Task<Result<EmbeddingResponse>> OpenAIProvider::embed(EmbeddingRequest request) const {
  std::string url = embeddings_url();
  std::string body = embedding_request_body(request);
  co_return co_await engine_.post<EmbeddingResponse>(std::move(url), std::move(body), &decode_embedding_response);
}

}  // namespace vantor
