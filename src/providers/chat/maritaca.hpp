// The Maritaca provider: its chat-inference API (the Sabiá models), which takes system
// instructions as an acknowledged user turn and streams its text as event lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/framing/line_splitter.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {

inline constexpr std::string_view kMaritacaChatUrl = "https://chat.maritaca.ai/api/chat/inference";

class MaritacaProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // "Key <key>" when a key is set, JSON.
  static Result<std::shared_ptr<MaritacaProvider>> create(ProviderConfig config);
  // The registry's factory: the API key and, when given, the base URL.
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // A configured base URL is the whole chat URL.
  std::string chat_url() const;

  // The request's model, except that an empty one or "default" is the record's default model.
  static std::string effective_model(const std::string& model);
  static std::string request_body(const CompletionRequest& request, bool streaming);
  static Result<CompletionResponse> decode_response(std::string_view body, std::string model);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);

  MaritacaProvider(ProviderConfig config, providers::Engine engine);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  ProviderConfig config_;
  providers::Engine engine_;
};

// The stream: a block start, one text delta (index 0) per line whose JSON (after an optional
// "data: ") has a non-empty "text", and at the end of the body the end marker (end_turn, with the
// usage a line carried). A line that does not read is an error item that ends the stream. Lines
// are cut across network pieces; a last line without its line feed is still read. A body without
// a single "data: " line (a JSON reply, comments alone, nothing) was no stream: its end is the
// not-an-event-stream error naming what it began with.
class MaritacaStreamDecoder : public providers::FramedDecoder<MaritacaStreamDecoder, LineSplitter> {
  friend FramedDecoder;

  void start(CompletionStream::ItemQueue& out);
  void handle(std::string_view line, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);  // the end marker with the stop reason and the usage

  std::optional<Usage> usage_;  // the last a line carried, given with the end marker
  bool started_ = false;
  bool data_line_seen_ = false;
  std::string first_other_line_;  // the start of the first line that was no data line, as shown
};

}  // namespace vantor
