// The Replicate provider: wire records, request mapping (the prompt and the prediction's target),
// response mapping, error mapping, polling and the output feed.
#include "providers/platforms/replicate.hpp"

#include <cmath>
#include <cstdlib>

#include <boost/asio/this_coro.hpp>

#include "json/json.hpp"
#include "json/number_text.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/platforms/platform_support.hpp"
#include "util/percent_encoding.hpp"

namespace vantor {

// A prediction's input is a prompt text: tools, images, documents and stop sequences have no
// common place in it (each model names its own inputs).
constinit const ProviderRecord ReplicateProvider::kRecord{
    .name = "replicate", .default_model = "meta/meta-llama-3-70b-instruct", .tools = false};

// ---- wire records

namespace {

// "input" is a free object (its keys in ascending order), as each model names its own inputs.
struct ReplicateRequest {
  std::optional<std::string> version;
  nlohmann::json input;
  bool stream = false;
};
VANTOR_JSON_RECORD(ReplicateRequest, (version, input, stream))

struct ReplicateMetrics {
  std::optional<std::uint32_t> input_token_count;
  std::optional<std::uint32_t> output_token_count;
};
VANTOR_JSON_RECORD(ReplicateMetrics, (input_token_count, output_token_count))

struct ReplicateUrls {
  std::optional<std::string> stream;
};
VANTOR_JSON_RECORD(ReplicateUrls, (stream))

struct ReplicatePrediction {
  std::string id;
  std::optional<std::string> model;
  std::string status;
  std::optional<nlohmann::json> output;
  std::optional<nlohmann::json> error;
  std::optional<ReplicateMetrics> metrics;
  std::optional<ReplicateUrls> urls;
};
VANTOR_JSON_RECORD(ReplicatePrediction, (id, model, status, output, error, metrics, urls),
                   default_when_missing("output"), default_when_missing("error"))

Result<ReplicatePrediction> decode_prediction(std::string_view body) { return json::read<ReplicatePrediction>(body); }

// A sampling value as the decimal it was given as (0.7, not 0.699999988079071).
nlohmann::json sampling_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  char text[json::kNumberTextMax + 1];
  const std::size_t length = json::format_f32(value, text);
  text[length] = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace

// ---- construction

ReplicateProvider::ReplicateProvider(providers::Engine engine, providers::Engine anonymous)
    : RecordedProvider(kRecord), engine_(std::move(engine)), anonymous_(std::move(anonymous)) {}

Result<std::shared_ptr<ReplicateProvider>> ReplicateProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  Result<providers::Engine> anonymous =
      providers::make_engine({.timeout = config.timeout}, {.key_required = false}, &map_error_response);
  if (!anonymous) return std::move(anonymous).error();
  return std::make_shared<ReplicateProvider>(std::move(*engine), std::move(*anonymous));
}

Result<MadeProvider> ReplicateProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

// ---- request mapping

ReplicateProvider::Target ReplicateProvider::prediction_target(std::string_view model) {
  std::optional<std::string> version;
  if (const std::size_t colon = model.find(':'); colon != std::string_view::npos) {
    version = std::string(model.substr(colon + 1));
    model = model.substr(0, colon);
  }
  if (version) return {std::string(kReplicateApiRoot) + "/predictions", std::move(version)};
  std::string_view owner = "meta";
  if (const std::size_t slash = model.find('/'); slash != std::string_view::npos) {
    owner = model.substr(0, slash);
    model = model.substr(slash + 1);
  }
  return {std::string(kReplicateApiRoot) + "/models/" + percent_encode_path_segment(owner) + "/" +
              percent_encode_path_segment(model) + "/predictions",
          std::nullopt};
}

// "System: ...", then "User: ..." / "Assistant: ..." turns, each followed by a blank line, and
// "Assistant: " for the model to go on from.
std::string ReplicateProvider::prompt(const CompletionRequest& request) {
  std::string out;
  if (request.system) out += "System: " + *request.system + "\n\n";
  for (const Message& message : request.messages) {
    std::string_view label = message.role == Role::System ? "System" : message.role == Role::User ? "User" : "Assistant";
    out += label;
    out += ": ";
    out += platforms::plain_text(message);
    out += "\n\n";
  }
  out += "Assistant: ";
  return out;
}

std::string ReplicateProvider::request_body(const CompletionRequest& request, const Target& target, bool streaming) {
  nlohmann::json input = nlohmann::json::object();
  input["prompt"] = prompt(request);
  if (request.max_tokens) input["max_tokens"] = *request.max_tokens;
  if (request.temperature) input["temperature"] = sampling_value(*request.temperature);
  if (request.top_p) input["top_p"] = sampling_value(*request.top_p);
  if (request.system) input["system_prompt"] = *request.system;
  ReplicateRequest wire{target.version, std::move(input), streaming};
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

namespace {

std::string error_text(const std::optional<nlohmann::json>& error) {
  if (!error || error->is_null()) return "Unknown error";
  return error->is_string() ? error->get<std::string>() : error->dump();
}

// The outcome of a prediction in a final status; none while it runs.
std::optional<Result<CompletionResponse>> settle(ReplicatePrediction& prediction) {
  if (prediction.status == "failed" || prediction.status == "canceled") {
    return Result<CompletionResponse>(Error::other("Prediction failed: " + error_text(prediction.error)));
  }
  if (prediction.status != "succeeded") return std::nullopt;
  CompletionResponse response;
  response.id = std::move(prediction.id);
  response.model = prediction.model.value_or("");
  std::string text;
  if (prediction.output && prediction.output->is_string()) {
    text = prediction.output->get<std::string>();
  } else if (prediction.output && prediction.output->is_array()) {
    for (const nlohmann::json& piece : *prediction.output) {
      if (piece.is_string()) text += piece.get<std::string>();
    }
  }
  if (!text.empty()) response.content.push_back(ContentBlock::text(std::move(text)));
  if (prediction.metrics) {
    response.usage.input_tokens = prediction.metrics->input_token_count.value_or(0);
    response.usage.output_tokens = prediction.metrics->output_token_count.value_or(0);
  }
  return Result<CompletionResponse>(std::move(response));
}

}  // namespace

// ---- error mapping

// {"detail": ...} (with "title" and "status" in the problem-details form).
Error ReplicateProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return platforms::platform_error(head, body, platforms::error_message(body, {"detail"}),
                                   {.unprocessable_is_invalid_request = true});
}

// ---- calls

providers::JobCancellation ReplicateProvider::cancellation_of(const std::string& id,
                                                              boost::asio::any_io_executor executor) const {
  http::HttpRequest cancel{.method = "POST",
                           .url = std::string(kReplicateApiRoot) + "/predictions/" + percent_encode_path_segment(id) +
                                  "/cancel",
                           .body = std::string(),
                           .timeout = providers::kCancelRequestTimeout};
  return providers::JobCancellation(std::move(executor), [engine = engine_, cancel = std::move(cancel)]() -> Task<void> {
    Result<http::HttpResponse> ignored = co_await engine.exchange(cancel);
    (void)ignored;
  });
}

// A prediction's input is a prompt text: tools, images, documents and stop sequences have no
// common place in it (each model names its own inputs), so a request with any is refused.
Task<Result<CompletionResponse>> ReplicateProvider::complete_checked(CompletionRequest request) const {
  Target target = prediction_target(request.model);
  std::string body = request_body(request, target, false);
  Result<ReplicatePrediction> created =
      co_await engine_.post<ReplicatePrediction>(std::move(target.url), std::move(body), &decode_prediction);
  if (!created) co_return std::move(created).error();
  if (std::optional<Result<CompletionResponse>> outcome = settle(*created)) co_return std::move(*outcome);

  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  providers::JobPoller poller({}, cancellation_of(created->id, executor));
  std::string status_url = std::string(kReplicateApiRoot) + "/predictions/" + percent_encode_path_segment(created->id);
  auto read = [this, &status_url]() {
    return engine_.send<ReplicatePrediction>(http::HttpRequest{.url = status_url}, &decode_prediction);
  };
  co_return co_await providers::poll_job<CompletionResponse>(poller, read, &settle);
}

bool ReplicateProvider::is_replicate_url(std::string_view url) {
  if (!url.starts_with("https://")) return false;
  std::optional<std::string> host = platforms::url_host(url);
  if (!host) return false;
  for (std::string_view domain : {"replicate.com", "replicate.net"}) {
    if (*host == domain || (host->size() > domain.size() && host->ends_with(domain) &&
                            (*host)[host->size() - domain.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

Task<Result<CompletionStream>> ReplicateProvider::complete_stream_checked(CompletionRequest request) const {
  Target target = prediction_target(request.model);
  std::string body = request_body(request, target, true);
  Result<ReplicatePrediction> created =
      co_await engine_.post<ReplicatePrediction>(std::move(target.url), std::move(body), &decode_prediction);
  if (!created) co_return std::move(created).error();
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  providers::JobCancellation cancellation = cancellation_of(created->id, executor);
  if (!created->urls || !created->urls->stream) {
    co_await cancellation.cancel_now();
    co_return Error::not_supported("Streaming not available for this prediction");
  }
  std::string stream_url = std::move(*created->urls->stream);
  const providers::Engine& feed_engine = is_replicate_url(stream_url) ? engine_ : anonymous_;
  http::HttpHeaders accept;
  accept.set("Accept", "text/event-stream");
  http::HttpRequest get{.url = std::move(stream_url), .headers = std::move(accept)};
  ReplicateStreamDecoder decoder(std::move(cancellation));
  co_return co_await feed_engine.stream(std::move(get), std::move(decoder));
}

// ---- stream decoding

void ReplicateStreamDecoder::at_end(CompletionStream::ItemQueue& out) {
  end(out, Error::stream("The prediction's output ended before it was done"));
}

void ReplicateStreamDecoder::handle(const SseEvent& event, CompletionStream::ItemQueue& out) {
  if (event.event == "output") {
    if (!event.data.empty()) out.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::string(event.data)}));
  } else if (event.event == "error") {
    if (cancellation_) cancellation_->settle();  // the prediction failed on the service
    end(out, Error::stream(std::string(event.data)));
  } else if (event.event == "done") {
    // {"reason": "canceled"} or {"reason": "error"} when the prediction did not succeed; no data
    // when it did.
    if (cancellation_) cancellation_->settle();
    Result<nlohmann::json> data = json::read_value(event.data.empty() ? std::string_view("{}") : event.data);
    if (!readable(data, event.data, out)) return;
    std::string reason;
    if (data->is_object() && data->contains("reason") && data->at("reason").is_string()) {
      reason = data->at("reason").get<std::string>();
    }
    if (reason == "canceled" || reason == "error") {
      end(out, Error::stream(reason == "error" ? "Prediction failed" : "Prediction canceled"));
    } else {
      end(out, StreamChunk::marker(StreamEventType::MessageStop));
    }
  }
}

void ReplicateStreamDecoder::end(CompletionStream::ItemQueue& out, Item last) {
  out.push_back(std::move(last));
  stop();
}

}  // namespace vantor
