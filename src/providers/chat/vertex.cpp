// The Vertex AI provider: settings, construction, endpoint, tokens and the calls; the mappings
// are the family's.
#include "providers/chat/vertex.hpp"

#include <algorithm>

#include "json/json.hpp"
#include "providers/chat/google_family.hpp"
#include "providers/chat/google_stream.hpp"
#include "providers/extra_fields.hpp"
#include "util/dns_label.hpp"
#include "util/percent_encoding.hpp"

namespace vantor {

using google_wire::VertexNames;

namespace {

using namespace std::string_view_literals;

constexpr std::array kVertexModels = {
    "gemini-3.8-flash"sv,      "gemini-3.7-flash"sv,      "gemini-3.6-flash"sv,       "gemini-3.5-flash"sv,
    "gemini-3.5-flash-lite"sv, "gemini-3.1-flash-lite"sv, "gemini-3.1-pro-preview"sv, "gemini-3-flash-preview"sv,
};

}  // namespace

// Its default model: the configured one when set, else this one.
constinit const ProviderRecord VertexProvider::kRecord{
    .name = "vertex", .default_model = "gemini-3.8-flash", .models = kVertexModels,
    .tools = true, .vision = true, .documents = true, .documents_by_url = true, .stop_sequences = true};

// ---- settings

namespace {

constexpr google_family::ErrorRules kErrorRules{kVertexPermissionsHint};

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// 6 to 30 characters of lower-case letters, digits and "-", starting with a letter, not ending
// with "-".
bool is_project_id(std::string_view id) {
  if (id.size() < 6 || id.size() > 30 || !(id.front() >= 'a' && id.front() <= 'z') || id.back() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return is_lower_or_digit(c) || c == '-'; });
}

bool is_domain(std::string_view domain) {
  if (domain.empty()) return false;
  while (true) {
    const std::size_t dot = domain.find('.');
    if (!is_dns_label(domain.substr(0, dot))) return false;
    if (dot == std::string_view::npos) return true;
    domain.remove_prefix(dot + 1);
  }
}

}  // namespace

bool is_vertex_project(std::string_view project) noexcept {
  if (!project.empty() && project.size() <= 30 &&
      std::all_of(project.begin(), project.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return true;  // a project number
  }
  const std::size_t colon = project.find(':');
  if (colon == std::string_view::npos) return is_project_id(project);
  return is_domain(project.substr(0, colon)) && is_project_id(project.substr(colon + 1));
}

Result<VertexConfig> VertexConfig::with_default_credentials(std::string project, std::string location,
                                                            const EnvLookup& env,
                                                            const google_auth::DiscoveryOptions& discovery) {
  Result<std::shared_ptr<google_auth::TokenSource>> source = google_auth::application_default_credentials(env, discovery);
  if (!source) {
    return Error::configuration("Failed to initialize GCP authentication: " + source.error().message() +
                                ". Run 'gcloud auth application-default login' or set "
                                "GOOGLE_APPLICATION_CREDENTIALS=/path/to/service-account.json");
  }
  VertexConfig config;
  config.project = std::move(project);
  config.location = std::move(location);
  config.token_source = std::move(*source);
  return config;
}

Result<VertexConfig> VertexConfig::from_env(const EnvLookup& env, const google_auth::DiscoveryOptions& discovery) {
  std::optional<std::string> project = env("GOOGLE_CLOUD_PROJECT");
  if (!project) project = env("VERTEX_PROJECT");
  if (!project) {
    return Error::configuration(
        "GOOGLE_CLOUD_PROJECT or VERTEX_PROJECT environment variable not set. Set one of these to your GCP project ID.");
  }
  std::optional<std::string> location = env("GOOGLE_CLOUD_LOCATION");
  if (!location) location = env("VERTEX_LOCATION");
  return with_default_credentials(std::move(*project), location.value_or(std::string(kVertexDefaultLocation)), env,
                                  discovery);
}

// ---- construction

namespace {

// The Google token source, its failures worded for Vertex AI. A token the service refuses is
// forgotten there, so the engine's one resend goes with a new one.
class VertexToken final : public auth::TokenSupply {
 public:
  explicit VertexToken(std::shared_ptr<google_auth::TokenSource> source) : source_(std::move(source)) {}
  Task<Result<std::string>> token() const override {
    Result<std::string> token = co_await source_->access_token();
    if (!token) {
      co_return Error::authentication("Failed to get GCP access token: " + token.error().message() +
                                      ". Ensure your credentials are valid and have Vertex AI permissions.");
    }
    co_return token;
  }
  bool forget(const std::string& token) const override { return source_->forget(token); }

 private:
  std::shared_ptr<google_auth::TokenSource> source_;
};

}  // namespace

VertexProvider::VertexProvider(VertexConfig config, providers::Engine engine)
    : PlannedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<VertexProvider>> VertexProvider::create(VertexConfig config) {
  if (!is_dns_label(config.location)) return Error::configuration("Invalid Vertex AI location: " + config.location);
  if (!is_vertex_project(config.project)) return Error::configuration("Invalid Google Cloud project: " + config.project);
  if (!config.token_source) return Error::configuration("Vertex AI needs Google credentials");
  Result<providers::Engine> engine = providers::Engine::create(
      {.timeout = config.timeout,
       .map_error = &map_error_response,
       .authoriser = providers::bearer_token(std::make_shared<VertexToken>(config.token_source))});
  if (!engine) return std::move(engine).error();
  return std::make_shared<VertexProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> VertexProvider::make(const ProviderRow&, ProviderSettings settings, const EnvLookup& env) {
  std::optional<std::string> project = settings.take(SettingKey::Project);
  if (!project) {
    return Error::configuration(
        "GOOGLE_CLOUD_PROJECT or VERTEX_PROJECT environment variable not set. Set one of these to your GCP project ID.");
  }
  std::optional<std::string> location = settings.take(SettingKey::Location);
  if (!location) location = settings.take(SettingKey::Region);
  Result<VertexConfig> config = VertexConfig::with_default_credentials(
      std::move(*project), location.value_or(std::string(kVertexDefaultLocation)), env);
  if (!config) return std::move(config).error();
  if (auto timeout = settings.timeout()) config->timeout = *timeout;
  return made(create(std::move(*config)));
}

std::optional<std::string_view> VertexProvider::default_model() const {
  if (config_.model) return std::string_view(*config_.model);
  return kRecord.default_model;
}

std::string VertexProvider::method_url(std::string_view model, std::string_view method) const {
  std::string url = "https://";
  if (config_.location != kVertexGlobalLocation) url.append(config_.location).append("-");
  url.append(kVertexHostSuffix);
  url.append("/v1/projects/").append(config_.project);
  url.append("/locations/").append(config_.location);
  url.append("/publishers/").append(percent_encode_path_segment(config_.publisher));
  url.append("/models/").append(percent_encode_path_segment(model));
  url.append(":").append(method);
  return url;
}


// ---- request mapping

google_family::ThinkingProfile VertexProvider::plan(const CompletionRequest& request,
                                              std::span<const Refusal> refused) const {
  return google_family::thinking_profile(request.model, refused);
}

Result<std::string> VertexProvider::body(const CompletionRequest& request, const google_family::ThinkingProfile& plan,
                                  bool) const {
  return providers::add_extra_fields(json::write(google_family::convert_request<VertexNames>(request, plan)),
                                     request.extra);
}

// ---- response mapping

Result<CompletionResponse> VertexProvider::decode_response(std::string_view body) {
  return google_family::decode_response<VertexNames>(body, kVertexResponseModel);
}

// ---- error mapping

Error VertexProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return google_family::map_error_response<VertexNames>(head, body, kErrorRules);
}

// ---- calls

std::string_view VertexProvider::body_member(const Refusal&) const { return "generationConfig"; }

// The engine authorises each call with the source's token.
Task<Result<CompletionResponse>> VertexProvider::post(const CompletionRequest& request, const google_family::ThinkingProfile&,
                                               std::string body) const {
  return engine_.post<CompletionResponse>(method_url(request.model, "generateContent"), std::move(body),
                                          &decode_response);
}

Task<Result<CompletionStream>> VertexProvider::open(const CompletionRequest& request, const google_family::ThinkingProfile&,
                                             std::string body) const {
  return engine_.stream(providers::Engine::json_post(method_url(request.model, google_family::kStreamMethod),
                                                     std::move(body)),
                        google_family::StreamDecoder<VertexNames>(kErrorRules));
}

}  // namespace vantor
