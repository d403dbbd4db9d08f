// The AWS Bedrock Runtime provider: Converse and ConverseStream for most models, InvokeModel and
// InvokeModelWithResponseStream with a chat-completions-shaped body for the Qwen models. Requests
// are signed with SigV4 (auth/aws/sigv4.hpp) using credentials from the standard AWS chain
// (auth/aws/credential_chain.hpp); streamed replies use the AWS event-stream framing, decoded in
// providers/chat/bedrock_stream.hpp.
//
// Its pieces are public and pure so that they can be checked on their own: routing
// (uses_invoke_model), the request mappings (Converse and Qwen), the reply mappings and the error
// mapping.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/env.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/chat/bedrock_wire.hpp"
#include "providers/chat/claude_rules.hpp"
#include "providers/engine.hpp"
#include "providers/planned_provider.hpp"

namespace vantor {

struct BedrockConfig {
  std::string region = "us-east-1";
  // Bounds a whole call; for streams, the wait for the reply's head and each idle gap.
  std::chrono::nanoseconds timeout = kDefaultRequestTimeout;
  // Per-model route, consulted before the built-in rule: true sends the model to InvokeModel.
  std::map<std::string, bool> invoke_model_overrides;

  static BedrockConfig defaults() { return {}; }
};

// The signer of reasoning that a model other than Claude gave through Bedrock.
inline constexpr std::string_view kBedrockSigner = "bedrock";

// The operations as their error texts name them.
enum class BedrockOperation { Converse, ConverseStream, InvokeModel, InvokeModelStream };

class BedrockProvider final : public providers::PlannedProvider<claude::ModelRules> {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;
  // The Qwen route's (bedrock_qwen.cpp): text only, each refusal naming the format.
  static const ProviderRecord kQwenRecord;

  // Never fails for want of credentials or a valid region: those are reported by the first call
  // (nothing is looked up here). Credentials come from the standard AWS chain over `env`.
  static Result<std::shared_ptr<BedrockProvider>> create(BedrockConfig config, EnvLookup env);
  // The registry's factory: the "region" setting, else "us-east-1"; the other settings as default.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  const BedrockConfig& config() const noexcept { return config_; }

  // ---- routing
  // True: the InvokeModel path. The overrides first (exact id), then any of "qwen2.5",
  // "qwen2-5", "qwen2-vl" or "titan-embed" in the lower-cased id.
  bool uses_invoke_model(std::string_view model_id) const;
  // Titan embedding models answer only the embedding API: a chat call to one is NotSupported
  // before anything is sent.
  static bool is_embedding_model(std::string_view model_id);
  // "https://bedrock-runtime.<region>.amazonaws.com/model/<id>/<action>", the id percent-encoded
  // as one path segment (ids hold ":" and ARNs "/"). A region that is not a DNS label is
  // Error::Configuration: it could otherwise name another host.
  static Result<std::string> operation_url(std::string_view region, std::string_view model_id, std::string_view action);

  // ---- planned calls (providers/planned_provider.hpp)
  // A Claude model's rules corrected by what the service refused of it; another model's
  // settings follow no rules and never change by a correction.
  claude::ModelRules plan(const CompletionRequest& request,
                          std::span<const Refusal> refused) const override;
  // An embedding model, which chat cannot serve; what a Claude model's plan cannot send.
  std::optional<Error> refuse(const CompletionRequest& request, const claude::ModelRules& plan) const override;
  // The Converse body, or the InvokeModel one of the Qwen route.
  Result<std::string> body(const CompletionRequest& request, const claude::ModelRules& plan,
                           bool streaming) const override;

  // ---- request mapping (Converse)
  // Content that Converse cannot carry (an image by URL, a document that is not base64 data, a
  // message with no content) is InvalidRequest, as is data that is not valid base64. Several
  // documents get distinct names: "document", "document-2", ...
  // Reasoning goes back as reasoning only when `signer` signed it (or no signer is known).
  static Result<std::vector<bedrock_wire::BedrockMessage>> to_converse_messages(const std::vector<Message>& messages,
                                                                                 std::string_view signer);
  static std::optional<std::vector<bedrock_wire::BedrockSystemBlock>> to_converse_system(const CompletionRequest& request);
  // Claude models take thinking and sampling by their rules (providers/chat/claude_rules.hpp);
  // the others take the request's sampling and limit as they are, and no thinking setting.
  // `rules`: a Claude model's, corrected by what the service refused of it (claude_corrections.hpp).
  static claude::Settings model_settings(const CompletionRequest& request, const claude::ModelRules& rules);
  static std::optional<bedrock_wire::BedrockInferenceConfig> to_inference_config(const CompletionRequest& request,
                                                                                 const claude::Settings& settings);
  static std::optional<bedrock_wire::BedrockToolConfig> to_tool_config(const CompletionRequest& request);
  // Claude's "thinking" and "output_config" (the effort), as on Anthropic's own API.
  static std::optional<bedrock_wire::BedrockModelFields> to_model_fields(claude::Settings settings);
  static bool is_claude_model(std::string_view model_id);
  // Claude's reasoning is signed as on Anthropic's API; other models' by Bedrock.
  static std::string_view reasoning_signer(std::string_view model_id);
  // Blank text never goes on the wire: empty text blocks are left out, an empty system prompt
  // sends no system and an empty tool result no content; a tool without a description sends
  // none. Signed reasoning goes back as reasoning content.
  static Result<std::string> converse_body(const CompletionRequest& request, const claude::ModelRules& rules);

  // ---- request mapping (Qwen form of InvokeModel)
  // What kQwenRecord cannot carry (images, documents, tool calls, tool results and tool
  // definitions) is InvalidRequest instead of vanishing from the conversation: the Qwen route's
  // check, which the request meets here since the route is chosen per request.
  static Result<std::string> build_qwen_request(const CompletionRequest& request);

  // ---- response mapping
  // A 2xx body that does not read is Error::json: the request was served and must not be sent again.
  static Result<CompletionResponse> parse_converse_response(std::string_view body, std::string model);
  static Result<CompletionResponse> parse_qwen_response(std::string_view body, std::string model);

  // ---- error mapping
  // The error type (the "x-amzn-ErrorType" header up to its ":", else the body's "__type" after
  // its "#") and the body's message, through the service's error table; where the table knows
  // nothing, the status decides: 401/403 Authentication, 404 ModelNotFound, 429 RateLimited, >= 500
  // Server with that status, any other 4xx InvalidRequest, so only 5xx and throttling are retried.
  // The message keeps the operation, the type and the service's text.
  static Error handle_error_response(BedrockOperation operation, const http::ResponseHead& head, std::string_view body);


  // `engines` holds one engine per BedrockOperation, in its order: each one's error mapper names
  // its operation, and each signs its requests with the credentials of the AWS chain.
  BedrockProvider(BedrockConfig config, std::vector<providers::Engine> engines);

 private:
  Task<Result<CompletionResponse>> post(const CompletionRequest& request, const claude::ModelRules& plan,
                                        std::string body) const override;
  Task<Result<CompletionStream>> open(const CompletionRequest& request, const claude::ModelRules& plan,
                                      std::string body) const override;
  // Sampling and the token limit sit in inferenceConfig; Claude's thinking and effort in
  // additionalModelRequestFields.
  std::string_view body_member(const Refusal& refused) const override;

  const providers::Engine& engine(BedrockOperation operation) const {
    return engines_[static_cast<std::size_t>(operation)];
  }
  BedrockConfig config_;
  std::vector<providers::Engine> engines_;
};

// The message prefix of each operation's errors: "Bedrock Converse error", ...
std::string_view operation_error_prefix(BedrockOperation operation);

}  // namespace vantor
