// The Alibaba provider: the DashScope text-generation API (Qwen and the other models hosted
// there). The service is not streamed from: a stream replays the finished answer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/http_client.hpp"
#include "interfaces/fixed_identity.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"

namespace vantor {

inline constexpr std::string_view kAlibabaChatUrl =
    "https://dashscope.aliyuncs.com/api/v1/services/aigc/text-generation/generation";

class AlibabaProvider final : public FixedIdentity<identities::alibaba> {
 public:
  // "Authorization: Bearer <key>", JSON, 60 seconds for a whole request.
  static Result<std::shared_ptr<AlibabaProvider>> create(const std::string& api_key);
  // The registry's factory: the API key.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  Task<Result<CompletionResponse>> complete(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream(CompletionRequest request) const override;

  // The request's model, or "qwen-max-longcontext" when it is empty.
  static std::string effective_model(const std::string& model);
  static std::string request_body(const CompletionRequest& request);
  static Result<CompletionResponse> decode_response(std::string_view body, std::string model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  explicit AlibabaProvider(providers::Engine engine);

 private:
  providers::Engine engine_;
};

}  // namespace vantor
