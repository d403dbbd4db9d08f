// The Alibaba provider: the DashScope text-generation API (Qwen and the other models hosted
// there), in the region its API key belongs to. Streams are the service's own server-sent events,
// each carrying only the new text.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/framing/data_lines.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {

inline constexpr std::string_view kAlibabaChatPath = "/api/v1/services/aigc/text-generation/generation";

class AlibabaProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // "Authorization: Bearer <key>", JSON, 60 seconds for a whole request. `region` (none: China
  // (Beijing)) is one of the service's regions, by its id or name: "cn-beijing" / "beijing",
  // "ap-southeast-1" / "singapore", "us-east-1" / "us" (Virginia); any other is a configuration
  // error.
  static Result<std::shared_ptr<AlibabaProvider>> create(const std::string& api_key,
                                                         const std::optional<std::string>& region);
  // The registry's factory: the API key and the region.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // The region's API host with the generation path.
  const std::string& chat_url() const noexcept { return chat_url_; }

  // The request's model, or the record's default model when it is empty.
  static std::string effective_model(const std::string& model);
  static std::string request_body(const CompletionRequest& request, bool streaming);
  static Result<CompletionResponse> decode_response(std::string_view body, std::string model);
  // A whole event stream's answer, as decode_response gives one reply's.
  static Result<CompletionResponse> decode_streamed_response(std::string_view body, std::string model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  AlibabaProvider(std::string chat_url, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  std::string chat_url_;
  providers::Engine engine_;
};

// The stream: a start marker, the reasoning and the text as deltas at index 0 (each event holds
// only its new pieces), and the event that names a finish reason gives it with the usage, then
// the end marker. An error event, an event that does not read, or a body that ends before a finish
// reason, is an error item.
class AlibabaStreamDecoder : public providers::FramedDecoder<AlibabaStreamDecoder, DataLineDecoder> {
  friend FramedDecoder;

  void handle(std::string_view payload, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);  // the end marker, or the error of a body cut short

  bool started_ = false;
  bool finished_ = false;  // a finish reason was given
};

}  // namespace vantor
