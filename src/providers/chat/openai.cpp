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
#include "providers/chat/openai_profile.hpp"
#include "providers/chat/openai_responses.hpp"
#include "providers/chat/openai_responses_stream.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "core/base64.hpp"

namespace vantor {

using namespace openai_wire;

namespace {

using namespace std::string_view_literals;

// The chat models the API serves on chat completions or the Responses API (its reference's model
// list less what its deprecations page has shut down: gpt-4o, gpt-4o-mini, gpt-4.1 and
// gpt-4.1-mini on 2027-01-14, gpt-5, gpt-5-mini and gpt-5-nano on 2026-12-11, o1, o3, o4-mini,
// gpt-4, gpt-3.5-turbo and the previews before them).
constexpr std::array kOpenAIModels = {
    "gpt-6.2-sol"sv,  "gpt-6.2-astra"sv, "gpt-6.1-sol"sv,  "gpt-6.1-terra"sv, "gpt-6-sol"sv,    "gpt-6-astra"sv,
    "gpt-6-luna"sv,   "gpt-5.6-sol"sv,   "gpt-5.6-terra"sv, "gpt-5.6-luna"sv, "gpt-5.5"sv,      "gpt-5.4"sv,
    "gpt-5.4-mini"sv, "gpt-5.4-nano"sv,  "gpt-5.2"sv,      "gpt-5.2-pro"sv,   "gpt-5.1"sv,
};

}  // namespace

// Documents go by their data or file id, never by URL (the record refuses those), and the
// Responses API takes no stop sequences: refused() and refuse() say so.
constinit const ProviderRecord OpenAIProvider::kRecord{
    .name = "openai", .default_model = "gpt-5.2", .models = kOpenAIModels,
    .tools = true, .vision = true, .documents = true, .stop_sequences = true};

// ---- construction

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

namespace {

// The endpoint `path` ("/embeddings") of the API whose chat URL is `base_url`: its
// "/chat/completions" replaced by `path`.
std::string sibling_url(const std::optional<std::string>& base_url, std::string_view path) {
  if (!base_url) return std::string(kOpenAIApiRoot) + "/v1" + std::string(path);
  std::string url = *base_url;
  constexpr std::string_view kChat = "/chat/completions";
  for (std::size_t at = url.find(kChat); at != std::string::npos; at = url.find(kChat, at + path.size())) {
    url.replace(at, kChat.size(), path);
  }
  return url;
}

}  // namespace

OpenAIProvider::OpenAIProvider(ProviderConfig config, providers::Engine engine)
    : PlannedProvider(kRecord, kEmbeddingRecord),
      config_(std::move(config)),
      chat_url_(config_.base_url ? *config_.base_url : std::string(kOpenAIApiRoot) + "/v1/chat/completions"),
      embeddings_url_(sibling_url(config_.base_url, "/embeddings")),
      responses_url_(sibling_url(config_.base_url, "/responses")),
      engine_(std::move(engine)) {}

// ---- request mapping

namespace {

OpenAIRequest convert_request(const CompletionRequest& request, const openai_profile::Profile& profile, bool streaming) {
  OpenAIRequest wire = openai_family::chat_request(request, request.system, streaming, OpenAIProvider::kRecord);
  if (request.prediction) wire.prediction = OpenAIPrediction{"content", *request.prediction};
  openai_profile::apply(profile, request, wire, OpenAIProvider::kRecord.name, request.model);
  return wire;
}

}  // namespace

bool OpenAIProvider::is_reasoning_model(std::string_view model) {
  return !openai_profile::rules_for(openai_profile::kOpenAIModels, model).sampling;
}

openai_profile::Profile OpenAIProvider::plan(const CompletionRequest& request,
                                             std::span<const Refusal> refused) const {
  const openai_profile::ModelRules rules =
      openai_profile::corrected(openai_profile::rules_for(openai_profile::kOpenAIModels, request.model), refused);
  return openai_profile::profile_for(request, rules, openai_profile::Routes::ChatAndResponses);
}

Result<std::string> OpenAIProvider::body(const CompletionRequest& request, const openai_profile::Profile& plan,
                                         bool streaming) const {
  if (plan.route == openai_profile::Route::Responses) {
    return openai_responses::planned_body(request, request.model, plan, kRecord, streaming);
  }
  return providers::add_extra_fields(json::write(convert_request(request, plan, streaming)), request.extra);
}

// ---- response mapping

Result<CompletionResponse> OpenAIProvider::decode_response(std::string_view body) {
  return openai_family::decode_reply<OpenAIResponse>(body);
}

// ---- error mapping

namespace {

std::optional<Error> named_error(const OpenAIError& error, std::uint16_t status) {
  if (auto code = openai_family::code_text(error.code)) {
    if (auto mapped = openai_error_named(*code, error.message, status)) return mapped;
  }
  if (error.type) return openai_error_named(*error.type, error.message, status);
  return std::nullopt;
}

}  // namespace

// The error the body's names give, with what it refused of the request, read by the body's
// structure where it names the field (an error whose names say nothing still carries a refusal in
// its words: a 404 naming the route).
Error map_openai_error_response(const http::ResponseHead& head, std::string_view body) {
  std::optional<std::string> param;
  std::optional<std::string> code;
  Error error = openai_family::map_error_reply<OpenAIErrorResponse>(
      head, body,
      [&param, &code](const OpenAIError& error, std::uint16_t status) {
        param = openai_family::code_text(error.param);
        code = openai_family::code_text(error.code);
        return named_error(error, status);
      },
      [](std::uint16_t status, const std::string& message) { return Error::server(status, message); });
  return with_openai_refusal(std::move(error), param, code);
}

Error OpenAIProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return map_openai_error_response(head, body);
}

// ---- calls and stream decoding

std::optional<Error> OpenAIProvider::refuse(const CompletionRequest& request,
                                            const openai_profile::Profile& plan) const {
  return openai_responses::refuse_planned(request, request.model, plan);
}

// What the record cannot send; what the call's plan cannot is refused by the plan itself.
std::optional<Error> OpenAIProvider::refused(const CompletionRequest& request) const {
  return refuse_unsendable(request, kRecord);
}

Task<Result<CompletionResponse>> OpenAIProvider::post(const CompletionRequest&, const openai_profile::Profile& plan,
                                                      std::string body) const {
  return openai_responses::post_on_route(engine_, plan, {chat_url(), responses_url()}, std::move(body), &decode_response);
}

Task<Result<CompletionStream>> OpenAIProvider::open(const CompletionRequest&, const openai_profile::Profile& plan,
                                                    std::string body) const {
  return openai_responses::open_on_route(engine_, plan, {chat_url(), responses_url()}, std::move(body),
                                         &openai_error_table);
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
  std::string body = embedding_request_body(request);
  co_return co_await engine_.post<EmbeddingResponse>(embeddings_url(), std::move(body), &decode_embedding_response);
}

}  // namespace vantor
