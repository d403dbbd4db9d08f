// The Vertex AI provider ("vertex"): Gemini models served in a Google Cloud project, reached on
// the regional endpoint of a location with a Google OAuth access token (src/auth/google). The
// contents-and-parts mapping is shared with the Gemini API (providers/chat/google_family.hpp);
// this file holds what is Vertex AI's own: its settings, the endpoint, the token per request and
// the thinking setting.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/google/application_default.hpp"
#include "auth/google/token_source.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/env.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/chat/google_wire.hpp"
#include "providers/chat/google_family.hpp"
#include "providers/engine.hpp"
#include "providers/planned_provider.hpp"

namespace vantor {

// The regional endpoint is "<location>-" followed by this; the "global" location has it alone.
inline constexpr std::string_view kVertexHostSuffix = "aiplatform.googleapis.com";
inline constexpr std::string_view kVertexDefaultLocation = "us-central1";
inline constexpr std::string_view kVertexGlobalLocation = "global";
inline constexpr std::chrono::seconds kVertexRequestTimeout{300};
// The model every response reports, whatever model was asked for.
inline constexpr std::string_view kVertexResponseModel = "vertex";
// Added to the service's own message when it refuses the credentials.
inline constexpr std::string_view kVertexPermissionsHint =
    ". Ensure your credentials have Vertex AI permissions (roles/aiplatform.user or similar).";

struct VertexConfig {
  std::string project;
  std::string location = std::string(kVertexDefaultLocation);
  std::string publisher = "google";
  std::optional<std::string> model;  // the default model reported; never put into a URL
  std::chrono::nanoseconds timeout = kVertexRequestTimeout;
  std::shared_ptr<google_auth::TokenSource> token_source;

  // The project from GOOGLE_CLOUD_PROJECT, else VERTEX_PROJECT (required; an empty value counts
  // as set), the location from GOOGLE_CLOUD_LOCATION, else VERTEX_LOCATION, else "us-central1",
  // and the application default credentials. Configuration errors.
  static Result<VertexConfig> from_env(const EnvLookup& env, const google_auth::DiscoveryOptions& discovery = {});
  // A given project and location with the application default credentials.
  static Result<VertexConfig> with_default_credentials(std::string project, std::string location, const EnvLookup& env,
                                                       const google_auth::DiscoveryOptions& discovery = {});
};

// A project id ("my-project-123"), a project number, or a domain-scoped id ("example.com:my-app").
bool is_vertex_project(std::string_view project) noexcept;

class VertexProvider final : public providers::PlannedProvider<google_family::ThinkingProfile> {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // Refuses (Configuration) a location that is not a DNS label, a project of another form, and a
  // config without a token source, before any of them can form a host or a path.
  static Result<std::shared_ptr<VertexProvider>> create(VertexConfig config);
  // The registry's factory, run when the client is built: the "project" setting (from the
  // dictionary, or GOOGLE_CLOUD_PROJECT / VERTEX_PROJECT), the "location" (else the "region", else
  // "us-central1") and the application default credentials found through `env`.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  std::optional<std::string_view> default_model() const override;

  const VertexConfig& config() const noexcept { return config_; }

  // "https://<host>/v1/projects/<project>/locations/<location>/publishers/<publisher>/models/
  // <model>:<method>", the publisher and the model as percent-encoded path segments.
  std::string method_url(std::string_view model, std::string_view method) const;

  // ---- planned calls (providers/planned_provider.hpp)
  // The model's thinking plan (google_family.hpp), corrected by what the service refused of it.
  google_family::ThinkingProfile plan(const CompletionRequest& request,
                                      std::span<const Refusal> refused) const override;
  // The request of both services (google_family::convert_request), thinking by the plan.
  Result<std::string> body(const CompletionRequest& request, const google_family::ThinkingProfile& plan,
                           bool streaming) const override;

  // ---- response mapping
  static Result<CompletionResponse> decode_response(std::string_view body);

  // ---- error mapping
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  VertexProvider(VertexConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> post(const CompletionRequest& request, const google_family::ThinkingProfile& plan,
                                        std::string body) const override;
  Task<Result<CompletionStream>> open(const CompletionRequest& request, const google_family::ThinkingProfile& plan,
                                      std::string body) const override;
  // Every field a refusal names sits in generationConfig.
  std::string_view body_member(const Refusal& refused) const override;

  VertexConfig config_;
  providers::Engine engine_;
};

}  // namespace vantor
