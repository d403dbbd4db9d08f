// The Baseten provider: one deployed model per prediction URL ("model-<id>" under Baseten's API
// domain, or a model URL given whole), sent one Llama 2 chat prompt and answering with generated
// text in one of several shapes; a streamed answer is the model's raw text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/framing/utf8_runs.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {

inline constexpr std::string_view kBasetenApiDomain = "api.baseten.co";

class BasetenProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // "Api-Key <key>" when set, JSON. `model_id` serves requests whose model is empty.
  static Result<std::shared_ptr<BasetenProvider>> create(ProviderConfig config,
                                                         std::optional<std::string> model_id = std::nullopt);
  // Settings: the API key and the model id.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  std::optional<std::string_view> default_model() const override;

  // The model text as a URL (https, or http to a loopback host), else the deployment's URL; a
  // deployment id must form a DNS label. Configuration errors otherwise.
  Result<std::string> predict_url(std::string_view model) const;

  static std::string prompt(const CompletionRequest& request);
  static std::string request_body(const CompletionRequest& request, bool streaming);
  static Result<CompletionResponse> decode_response(std::string_view body, const std::string& model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  BasetenProvider(std::optional<std::string> model_id, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  std::optional<std::string> model_id_;
  providers::Engine engine_;
};

// The streamed answer is the model's text as it is generated, without framing: every piece is a
// text delta at index 0, kept as sent (line feeds and white space included). A character cut
// between pieces is held back until it is whole; the end of the body is the message stop, and an
// empty body, which brought no text at all, the not-an-event-stream error.
class BasetenStreamDecoder : public providers::FramedDecoder<BasetenStreamDecoder, Utf8Runs> {
  friend FramedDecoder;

  void handle(std::string_view run, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);

  bool text_seen_ = false;
};

}  // namespace vantor
