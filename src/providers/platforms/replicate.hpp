// The Replicate provider: a model runs as a prediction, created from one labelled prompt text and
// then either polled until it is final (complete) or read through its server-sent-events output
// feed (complete_stream). A prediction given up on is cancelled on the service.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "http/framing/sse.hpp"
#include "http/http_client.hpp"
#include "interfaces/chat_provider.hpp"
#include "interfaces/provider_config.hpp"
#include "interfaces/provider_row.hpp"
#include "providers/engine.hpp"
#include "providers/framed_decoder.hpp"
#include "providers/job_polling.hpp"
#include "runtime/completion_stream.hpp"

namespace vantor {

inline constexpr std::string_view kReplicateApiRoot = "https://api.replicate.com/v1";

class ReplicateProvider final : public RecordedProvider {
 public:
  // Its name, default model, model list, capabilities and what its service is sent.
  static const ProviderRecord kRecord;

  // Bearer key when set, JSON.
  static Result<std::shared_ptr<ReplicateProvider>> create(ProviderConfig config);
  static Result<MadeProvider> make(const ProviderRow& row, ProviderSettings settings, const EnvLookup& env);

  // Where a prediction of `model` is created and what names the model in the body:
  // "owner/name:version" runs exactly that version (POST /predictions with "version");
  // "owner/name" runs the model's current version (POST /models/owner/name/predictions); a name
  // without an owner is one of "meta"'s.
  struct Target {
    std::string url;
    std::optional<std::string> version;
  };
  static Target prediction_target(std::string_view model);

  static std::string prompt(const CompletionRequest& request);
  static std::string request_body(const CompletionRequest& request, const Target& target, bool streaming);
  static Error map_error_response(const http::ResponseHead& head, std::string_view body);
  // Whether a stream address may be sent the key: https on Replicate's own domains.
  static bool is_replicate_url(std::string_view url);

  ReplicateProvider(providers::Engine engine, providers::Engine anonymous);

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const override;
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const override;

  providers::JobCancellation cancellation_of(const std::string& id,
                                             boost::asio::any_io_executor executor) const;

  providers::Engine engine_;
  providers::Engine anonymous_;  // for a stream address outside Replicate's domains: no key
};

// The output feed: "output" events as text deltas at index 0, "done" as the message stop, an
// "error" event (or a "done" that reports a failure or cancellation, or whose data does not read)
// as an error item; a feed that ends before "done" is an error too. The prediction is cancelled when the stream is dropped
// before it was done.
class ReplicateStreamDecoder : public providers::FramedDecoder<ReplicateStreamDecoder, SseDecoder> {
 public:
  explicit ReplicateStreamDecoder(std::optional<providers::JobCancellation> cancellation = std::nullopt)
      : cancellation_(std::move(cancellation)) {}

 private:
  friend FramedDecoder;

  void handle(const SseEvent& event, CompletionStream::ItemQueue& out);
  void at_end(CompletionStream::ItemQueue& out);
  void end(CompletionStream::ItemQueue& out, Item last);

  std::optional<providers::JobCancellation> cancellation_;
};

}  // namespace vantor
