// The RunPod provider: one serverless endpoint (its id stands for the model) that takes a tagged
// prompt text. complete runs the job synchronously and polls its status while it is not final;
// complete_stream starts the job and polls its stream of outputs. A job given up on is cancelled.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/job_polling.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {

inline constexpr std::string_view kRunPodApiRoot = "https://api.runpod.ai/v2";

class RunPodProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // Bearer key when set, JSON.
  static Result<std::shared_ptr<RunPodProvider>> create(std::string endpoint_id, ProviderConfig config);  // its key and timeout
  // Settings: the endpoint id and the API key.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  std::optional<std::string_view> default_model() const override { return endpoint_id_; }

  // The endpoint's root URL, its id percent-encoded.
  std::string endpoint_url() const;

  static std::string prompt(const CompletionRequest& request);
  static std::string request_body(const CompletionRequest& request);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  RunPodProvider(std::string endpoint_id, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  class StreamSource;

  providers::JobCancellation cancellation_of(const std::string& job_id, boost::asio::any_io_executor executor) const;
  std::string job_url(std::string_view operation, const std::string& job_id) const;

  std::string endpoint_id_;
  providers::Engine engine_;
};

}  // namespace vantor
