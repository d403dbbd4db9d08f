// The Gemini API provider ("google"): completions and streamed completions (a streamed JSON
// array, decoded in providers/chat/google_stream.hpp). The contents-and-parts mapping is shared
// with Vertex AI (providers/chat/google_family.hpp); this file holds what is the Gemini API's own:
// the API key, sent in the "x-goog-api-key" header (never in the URL, where logs and proxies keep
// it), and the endpoint.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/env.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/chat/google_wire.hpp"
#include "providers/chat/google_family.hpp"
#include "providers/engine.hpp"
#include "providers/planned_provider.hpp"

namespace vantor {

// The public Gemini API root; a configured base URL replaces it.
inline constexpr std::string_view kGeminiApiRoot = "https://generativelanguage.googleapis.com/v1beta";
// Google's own SDK reads GEMINI_API_KEY; GOOGLE_API_KEY goes first where both are set.
inline constexpr std::array<std::string_view, 2> kGoogleApiKeyVariables = {"GOOGLE_API_KEY", "GEMINI_API_KEY"};
// The model every response reports, whatever model was asked for.
inline constexpr std::string_view kGeminiResponseModel = "gemini";

class GoogleProvider final : public providers::PlannedProvider<google_family::ThinkingProfile> {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // A key is not needed here: calls fail without one. A base URL must be an absolute http(s) URL.
  static Result<std::shared_ptr<GoogleProvider>> create(ProviderConfig config);
  // The key from the first of kGoogleApiKeyVariables that is set.
  static Result<std::shared_ptr<GoogleProvider>> from_env(const EnvLookup& env);
  // The registry's factory: the "api_key" setting alone.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  const ProviderConfig& config() const noexcept { return config_; }

  // The root (the base URL as configured, unchanged, else the public root), "/models/", the model
  // as one percent-encoded path segment, ":" and the method.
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

  GoogleProvider(ProviderConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> post(const CompletionRequest& request, const google_family::ThinkingProfile& plan,
                                        std::string body) const override;
  Task<Result<CompletionStream>> open(const CompletionRequest& request, const google_family::ThinkingProfile& plan,
                                      std::string body) const override;
  // Every field a refusal names sits in generationConfig.
  std::string_view body_member(const Refusal& refused) const override;

  ProviderConfig config_;
  providers::Engine engine_;
};

}  // namespace vantor
