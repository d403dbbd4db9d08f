// The Baidu provider: the ERNIE chat API of Qianfan (Wenxin Workshop). The API key and secret
// key are exchanged for an access token, shared by all calls until shortly before it expires,
// and sent as the URL's "access_token" query value. Streams are the service's server-sent events.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/token_cache.hpp"
#include "core/result.hpp"
#include "http/framing/line_splitter.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {

inline constexpr std::string_view kBaiduChatUrl = "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/";
inline constexpr std::string_view kBaiduTokenUrl = "https://aip.baidubce.com/oauth/2.0/token";

class BaiduProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // With an empty secret key the API key is taken as the access token itself.
  static Result<std::shared_ptr<BaiduProvider>> create(std::string api_key, std::string secret_key);
  // The registry's factory: the API key and the secret key.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // The request's model, or the record's default model when it is empty.
  static std::string effective_model(const std::string& model);
  // The chat URL's last segment names the model's endpoint ("ERNIE-Bot" is "completions"); a
  // model the table does not know is taken as an endpoint name itself.
  static std::string endpoint_of(std::string_view model);
  // The chat URL of a model; the engine's authoriser adds the "access_token" query value.
  static std::string chat_url(std::string_view model);
  static std::string request_body(const CompletionRequest& request, bool streaming);
  static Result<CompletionResponse> decode_response(std::string_view body, std::string model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);
  static Result<auth::Fetched<std::string>> decode_token(std::string_view body);
  static Error map_token_error(const http::ResponseHead& head, std::string_view body);

  explicit BaiduProvider(providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  providers::Engine engine_;  // authorises with the access token
};

// The stream: a start marker, each event's text as a delta at index 0, and the last event
// ("is_end") the stop reason with the usage and the end marker. An error object in place of an
// event, an event that does not read, or a body that ends before the last event, is an error item.
class BaiduStreamDecoder : public providers::FramedDecoder<BaiduStreamDecoder, LineSplitter> {
  friend FramedDecoder;

  void handle(std::string_view line, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);  // a body without its last event was cut short

  bool started_ = false;
  bool ended_ = false;
};

}  // namespace vantor
