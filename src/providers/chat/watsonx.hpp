// The IBM watsonx provider: the text-generation API, which takes one role-tagged prompt rather
// than messages. The API key is exchanged at IBM Cloud IAM for a bearer token, shared by all
// calls until shortly before it expires.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/completion_stream.hpp"
#include "core/result.hpp"
#include "http/framing/data_lines.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"
#include "auth/token_cache.hpp"

namespace vantor {

inline constexpr std::string_view kWatsonxDefaultBase = "https://us-south.ml.cloud.ibm.com";
inline constexpr std::string_view kIbmIamTokenUrl = "https://iam.cloud.ibm.com/identity/token";

class WatsonxProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // The key is needed for calls (the exchange), not here; a configured base URL must be http(s).
  static Result<std::shared_ptr<WatsonxProvider>> create(ProviderConfig config, std::string project_id);
  // The registry's factory: the API key, the project and, when given, the base URL.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // The base URL (configured, else the default region's) with the operation's path and version.
  std::string generation_url(bool streaming) const;

  static std::string request_body(const CompletionRequest& request, const std::string& project_id);
  static Result<CompletionResponse> decode_response(std::string_view body, std::string model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);
  // A result's "stop_reason", replies and streams alike; none for "not_finished".
  static std::optional<StopReason> stop_reason_from(std::string_view stop_reason);
  static Error map_iam_error(const http::ResponseHead& head, std::string_view body);
  // The IAM reply's token and its stated lifetime (bounded by the cache).
  static Result<auth::Fetched<std::string>> decode_iam_token(std::string_view body);

  // The engine authorises every call with the IAM token (exchanged when none is kept, exchanged
  // afresh when the service refuses it).
  WatsonxProvider(ProviderConfig config, std::string project_id, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  ProviderConfig config_;
  std::string project_id_;
  providers::Engine engine_;
};

// The stream: every generated piece of text as a text delta at index 0; the event that names why
// the generation stopped gives the stop reason with the token counts, and the end of the body
// (or "[DONE]") the end marker. A body that ends before that event, an error object in the stream,
// or an event that does not read, is an error item. Data lines are cut across network pieces; a last line without its
// line feed is read.
class WatsonxStreamDecoder : public providers::FramedDecoder<WatsonxStreamDecoder, DataLineDecoder> {
  friend FramedDecoder;

  void handle(std::string_view payload, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);  // the end marker, or the error of a body cut short
  static std::optional<Error> error_in(std::string_view payload);  // the service's error object

  std::uint32_t input_tokens_ = 0;
  std::uint32_t output_tokens_ = 0;
  bool closed_ = false;  // the stop reason was given
};

}  // namespace vantor
