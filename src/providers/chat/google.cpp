// The Gemini API provider: construction, endpoint and the calls; the mappings are the family's.
#include "providers/chat/google.hpp"

#include "json/json.hpp"
#include "providers/chat/google_family.hpp"
#include "providers/chat/google_stream.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/http_errors.hpp"
#include "util/percent_encoding.hpp"

namespace vantor {

using google_wire::GeminiNames;

namespace {

using namespace std::string_view_literals;

// gemini-3.7-flash is left out: the service now answers it with 3.8 Flash.
constexpr std::array kGoogleModels = {
    "gemini-3.8-flash"sv,       "gemini-3.6-flash"sv,       "gemini-3.5-flash"sv,  "gemini-3.5-flash-lite"sv,
    "gemini-3.1-flash-lite"sv,  "gemini-3.1-pro-preview"sv, "gemini-3-flash-preview"sv, "gemini-2.5-flash-lite"sv,
    "gemini-pro-latest"sv,      "gemini-flash-latest"sv,    "gemini-flash-lite-latest"sv,
};

}  // namespace

constinit const ProviderRecord GoogleProvider::kRecord{
    .name = "google", .default_model = "gemini-3.8-flash", .models = kGoogleModels,
    .tools = true, .vision = true, .documents = true, .documents_by_url = true, .stop_sequences = true};

// ---- construction

GoogleProvider::GoogleProvider(ProviderConfig config, providers::Engine engine)
    : PlannedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<GoogleProvider>> GoogleProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine =
      providers::make_engine(config, {.key_header = "x-goog-api-key", .key_prefix = "", .fixed = {}}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<GoogleProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> GoogleProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

Result<std::shared_ptr<GoogleProvider>> GoogleProvider::from_env(const EnvLookup& env) {
  ProviderConfig config;
  for (std::string_view variable : kGoogleApiKeyVariables) {
    config.api_key = env(variable);
    if (config.api_key) break;
  }
  return create(std::move(config));
}

std::string GoogleProvider::method_url(std::string_view model, std::string_view method) const {
  std::string url = config_.base_url ? *config_.base_url : std::string(kGeminiApiRoot);
  url += "/models/";
  url += percent_encode_path_segment(model);
  url += ':';
  url += method;
  return url;
}

// ---- request mapping

google_family::ThinkingProfile GoogleProvider::plan(const CompletionRequest& request,
                                              std::span<const Refusal> refused) const {
  return google_family::thinking_profile(request.model, refused);
}

Result<std::string> GoogleProvider::body(const CompletionRequest& request, const google_family::ThinkingProfile& plan,
                                  bool) const {
  return providers::add_extra_fields(json::write(google_family::convert_request<GeminiNames>(request, plan)),
                                     request.extra);
}

// ---- response mapping

Result<CompletionResponse> GoogleProvider::decode_response(std::string_view body) {
  return google_family::decode_response<GeminiNames>(body, kGeminiResponseModel);
}

// ---- error mapping

Error GoogleProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return google_family::map_error_response<GeminiNames>(head, body, {});
}

// ---- calls

std::string_view GoogleProvider::body_member(const Refusal&) const { return "generationConfig"; }

Task<Result<CompletionResponse>> GoogleProvider::post(const CompletionRequest& request, const google_family::ThinkingProfile&,
                                               std::string body) const {
  return engine_.post<CompletionResponse>(method_url(request.model, "generateContent"), std::move(body),
                                          &decode_response);
}

Task<Result<CompletionStream>> GoogleProvider::open(const CompletionRequest& request, const google_family::ThinkingProfile&,
                                             std::string body) const {
  return engine_.stream(providers::Engine::json_post(method_url(request.model, google_family::kStreamMethod),
                                                     std::move(body)),
                        google_family::StreamDecoder<GeminiNames>{});
}

}  // namespace vantor
