// The Gemini API provider: construction, endpoint and the calls; the mappings are the family's.
#include "providers/chat/google.hpp"

#include "interfaces/provider_identities.hpp"
#include "interfaces/request_headers.hpp"
#include "json/json.hpp"
#include "providers/chat/google_family.hpp"
#include "providers/chat/google_stream.hpp"
#include "providers/http_errors.hpp"
#include "util/percent_encoding.hpp"

namespace vantor {

using google_wire::GeminiNames;

// ---- construction

GoogleProvider::GoogleProvider(ProviderConfig config, std::shared_ptr<http::HttpClient> client)
    : config_(std::move(config)), client_(std::move(client)) {}

Result<std::shared_ptr<GoogleProvider>> GoogleProvider::create(ProviderConfig config) {
  if (auto checked = providers::check_base_url(config.base_url); !checked) return std::move(checked).error();
  http::HttpClientOptions options;
  if (config.api_key) {
    if (auto added = add_api_key_header(options.default_headers, "x-goog-api-key", *config.api_key); !added) {
      return std::move(added).error();
    }
  }
  options.timeout = config.timeout;
  Result<std::shared_ptr<http::HttpClient>> client = http::HttpClient::create(std::move(options));
  if (!client) return Error::network(client.error().message());
  return std::make_shared<GoogleProvider>(std::move(config), std::move(*client));
}

Result<std::shared_ptr<GoogleProvider>> GoogleProvider::from_env(const EnvLookup& env) {
  ProviderConfig config;
  config.api_key = env(kGoogleApiKeyVariable);
  return create(std::move(config));
}

std::optional<ModelList> GoogleProvider::supported_models() const { return identities::google.supported_models; }

std::optional<std::string_view> GoogleProvider::default_model() const { return identities::google.default_model; }

std::string GoogleProvider::method_url(std::string_view model, std::string_view method) const {
  std::string url = config_.base_url ? *config_.base_url : std::string(kGeminiApiRoot);
  url += "/models/";
  url += percent_encode_path_segment(model);
  url += ':';
  url += method;
  return url;
}

// ---- request mapping

google_wire::GeminiRequest GoogleProvider::convert_request(const CompletionRequest& request) {
  return google_family::convert_request<GeminiNames>(request, {});
}

std::string GoogleProvider::request_body(const CompletionRequest& request) { return json::write(convert_request(request)); }

// ---- response mapping

Result<CompletionResponse> GoogleProvider::decode_response(std::string_view body) {
  return google_family::decode_response<GeminiNames>(body, kGeminiResponseModel);
}

// ---- error mapping

Error GoogleProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return google_family::map_error_response<GeminiNames>(head, body, {});
}

// ---- calls

namespace {
Error missing_key() { return Error::configuration("API key is required"); }
}  // namespace

Task<Result<CompletionResponse>> GoogleProvider::complete(CompletionRequest request) const {
  if (!config_.api_key) co_return missing_key();
  // Arguments named before the co_await: GCC 12 may destroy temporaries inside one twice.
  std::string url = method_url(request.model, "generateContent");
  std::string body = request_body(request);
  Result<http::HttpResponse> reply = co_await client_->post_json(std::move(url), std::move(body));
  if (!reply) co_return std::move(reply).error();
  if (!reply->is_success()) co_return map_error_response(*reply, reply->body());
  co_return decode_response(reply->body());
}

Task<Result<CompletionStream>> GoogleProvider::complete_stream(CompletionRequest request) const {
  if (!config_.api_key) co_return missing_key();
  std::string url = method_url(request.model, "streamGenerateContent");
  std::string body = request_body(request);
  Result<http::HttpStream> reply = co_await client_->post_stream(std::move(url), std::move(body));
  if (!reply) co_return std::move(reply).error();
  if (!reply->is_success()) {
    Result<http::HttpResponse> whole = co_await reply->collect();
    if (!whole) co_return map_error_response(*reply, {});
    co_return map_error_response(*whole, whole->body());
  }
  co_return google_family::json_array_stream<GeminiNames>(std::move(*reply), {});
}

}  // namespace vantor
