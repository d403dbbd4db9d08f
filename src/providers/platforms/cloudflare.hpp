// The Cloudflare Workers AI provider: text-generation models run under an account
// ("/accounts/<id>/ai/run/<model>"), answering in Cloudflare's API envelope
// ({"result": ..., "success": ..., "errors": [...]}) and streaming "data:" lines.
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

inline constexpr std::string_view kCloudflareAccountsUrl = "https://api.cloudflare.com/client/v4/accounts";

class CloudflareProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // Bearer token when set, JSON.
  static Result<std::shared_ptr<CloudflareProvider>> create(std::string account_id, ProviderConfig config);  // its token (api_key) and timeout
  // Settings: the account id, and the API token or else the API key.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  std::string run_url(std::string_view model) const;

  static std::string request_body(const CompletionRequest& request, bool streaming);
  static Result<CompletionResponse> decode_response(std::string_view body, const std::string& model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  CloudflareProvider(std::string account_id, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  std::string account_id_;
  providers::Engine engine_;
};

// The streamed reply: "data:" lines of {"response": text, "usage": ...}, ended by "[DONE]". Text
// deltas at index 0, the usage (sent with the last event) as a message delta, "[DONE]" as the
// message stop; an error envelope inside the stream is an error item that ends it, and a body
// that ends before "[DONE]" was cut short.
class CloudflareStreamDecoder : public providers::FramedDecoder<CloudflareStreamDecoder, DataLineDecoder> {
  friend FramedDecoder;

  void handle(std::string_view payload, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);
  static std::optional<Error> error_in(std::string_view payload);  // an error envelope that is no chunk

  bool saw_done_ = false;
};

}  // namespace vantor
