// The RunPod provider: wire records, request mapping (the prompt), response mapping, error
// mapping, polling of the job and of its output stream.
#include "providers/platforms/runpod.hpp"

#include <algorithm>
#include <cstdint>

#include <boost/asio/this_coro.hpp>

#include "json/json.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/engine_options.hpp"
#include "providers/extra_fields.hpp"
#include "providers/platforms/platform_support.hpp"
#include "util/overloaded.hpp"
#include "util/percent_encoding.hpp"

namespace vantor {

// A prompt text and sampling settings, stop sequences included; nothing else has a place there.
// Its default model: its endpoint id.
constinit const ProviderRecord RunPodProvider::kRecord{
    .name = "runpod", .tools = false, .stop_sequences = true};

// ---- wire records

namespace {

// Where the vLLM worker reads its sampling settings; other workers read the plain input fields.
struct RunPodSamplingParams {
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<std::vector<std::string>> stop;
};
VANTOR_JSON_RECORD(RunPodSamplingParams, (max_tokens, temperature, top_p, stop))

struct RunPodInput {
  std::string prompt;
  std::optional<std::uint32_t> max_new_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<bool> do_sample;
  std::optional<RunPodSamplingParams> sampling_params;
};
VANTOR_JSON_RECORD(RunPodInput, (prompt, max_new_tokens, temperature, top_p, do_sample, sampling_params))

struct RunPodRequest {
  RunPodInput input;
};
VANTOR_JSON_RECORD(RunPodRequest, (input))

// An output of a worker that answers with text: "text", "generated_text" or "output".
struct RunPodTextOutput {
  std::optional<std::string> text;
  std::optional<std::string> generated_text;
  std::optional<std::string> output;
};
VANTOR_JSON_RECORD(RunPodTextOutput, (text, generated_text, output))

// A chat reply's "message" or a stream chunk's "delta": only its text is read (no tools are
// sent, and the worker's other members vary with its version), as a text or a list of parts.
struct RunPodMessage {
  std::optional<nlohmann::json> content;
};
VANTOR_JSON_RECORD(RunPodMessage, (content))

// A choice of the vLLM worker: its own "tokens" (the pieces of text), or in the OpenAI shape a
// completion's "text", a chat reply's "message" or a stream chunk's "delta". Its finish reason is
// read when it is a text.
struct RunPodChoice {
  std::optional<std::vector<std::string>> tokens;
  std::optional<std::string> text;
  std::optional<RunPodMessage> message;
  std::optional<RunPodMessage> delta;
  std::optional<nlohmann::json> finish_reason;
};
VANTOR_JSON_RECORD(RunPodChoice, (tokens, text, message, delta, finish_reason))

// The worker counts "input" and "output" (so far, in a stream); its OpenAI shape counts
// "prompt_tokens" and "completion_tokens". Counts past 32 bits are read, and held at the most a
// usage holds.
struct RunPodUsage {
  std::optional<std::uint64_t> input;
  std::optional<std::uint64_t> output;
  std::optional<std::uint64_t> prompt_tokens;
  std::optional<std::uint64_t> completion_tokens;
};
VANTOR_JSON_RECORD(RunPodUsage, (input, output, prompt_tokens, completion_tokens))

struct RunPodVllmOutput {
  std::vector<RunPodChoice> choices;
  std::optional<RunPodUsage> usage;
};
VANTOR_JSON_RECORD(RunPodVllmOutput, (choices, usage))

struct RunPodOutputPiece : std::variant<std::string, RunPodVllmOutput> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(RunPodOutputPiece)

// A text, a vLLM worker's batch, an object of text, or a list of texts and batches (what a
// worker yields, gathered).
struct RunPodOutput : std::variant<std::string, RunPodVllmOutput, RunPodTextOutput, std::vector<RunPodOutputPiece>> {
  using variant::variant;
};
VANTOR_JSON_UNTAGGED(RunPodOutput)

struct RunPodJobResponse {
  std::string id;
  std::string status;
  std::optional<RunPodOutput> output;
  std::optional<nlohmann::json> error;
};
VANTOR_JSON_RECORD(RunPodJobResponse, (id, status, output, error), default_when_missing("output"),
                   default_when_missing("error"))

// One poll of the job's stream: the outputs produced since the previous poll.
struct RunPodStreamItem {
  std::optional<RunPodOutput> output;
};
VANTOR_JSON_RECORD(RunPodStreamItem, (output), default_when_missing("output"))

struct RunPodStreamResponse {
  std::string status;
  std::optional<std::vector<RunPodStreamItem>> stream;
  std::optional<nlohmann::json> error;
};
VANTOR_JSON_RECORD(RunPodStreamResponse, (status, stream, error), default_when_missing("error"))

// What outputs say, gathered: their text, the last finish reason and the last counts (the
// worker's counts run on, so the last is the whole). `unreadable`: an output in none of the
// worker shapes, whose answer cannot be told.
struct JobOutput {
  std::string text;
  std::optional<std::string> finish_reason;
  std::optional<Usage> usage;
  bool unreadable = false;
};

// The text of OpenAI-shaped content: a text, or the text parts of a list of parts.
void append_text(const nlohmann::json& content, std::string& into) {
  if (content.is_string()) {
    into += content.get_ref<const std::string&>();
    return;
  }
  if (!content.is_array()) return;
  for (const nlohmann::json& part : content) {
    if (!part.is_object()) continue;
    auto text = part.find("text");
    auto type = part.find("type");
    const bool text_part = type == part.end() || (type->is_string() && type->get_ref<const std::string&>() == "text");
    if (text_part && text != part.end() && text->is_string()) into += text->get_ref<const std::string&>();
  }
}

std::uint32_t count_of(std::optional<std::uint64_t> count) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(count.value_or(0), UINT32_MAX));
}

// The first choice speaks for the answer (the others are further samples of the same prompt).
void gather(RunPodVllmOutput& batch, JobOutput& into) {
  if (!batch.choices.empty()) {
    RunPodChoice& choice = batch.choices.front();
    if (choice.tokens) {
      for (std::string& piece : *choice.tokens) into.text += piece;
    } else if (choice.text) {
      into.text += *choice.text;
    } else if (choice.message && choice.message->content) {
      append_text(*choice.message->content, into.text);
    } else if (choice.delta && choice.delta->content) {
      append_text(*choice.delta->content, into.text);
    }
    if (choice.finish_reason && choice.finish_reason->is_string()) {
      into.finish_reason = choice.finish_reason->get<std::string>();
    }
  }
  if (batch.usage) {
    const RunPodUsage& counts = *batch.usage;
    into.usage = Usage::of(count_of(counts.input ? counts.input : counts.prompt_tokens),
                           count_of(counts.output ? counts.output : counts.completion_tokens));
  }
}

void gather(RunPodOutput& output, JobOutput& into) {
  // Any object reads as this shape: one with none of its members is in no shape the client knows.
  auto text_of = [&into](RunPodTextOutput& object) {
    for (std::optional<std::string>* member : {&object.text, &object.generated_text, &object.output}) {
      if (*member) return void(into.text += **member);
    }
    into.unreadable = true;
  };
  std::visit(Overloaded{[&](std::string& text) { into.text += text; },
                        [&](RunPodVllmOutput& batch) { gather(batch, into); },
                        [&](RunPodTextOutput& object) { text_of(object); },
                        [&](std::vector<RunPodOutputPiece>& pieces) {
                          for (RunPodOutputPiece& piece : pieces) {
                            std::visit(Overloaded{[&](std::string& text) { into.text += text; },
                                                  [&](RunPodVllmOutput& batch) { gather(batch, into); }},
                                       piece);
                          }
                        }},
             output);
}

JobOutput gathered(std::optional<RunPodOutput>& output) {
  JobOutput out;
  if (output) gather(*output, out);
  return out;
}

Error unreadable_output() {
  return Error::json("RunPod: the job's output is in no shape the client reads (text, a text object, or the vLLM "
                     "worker's choices)");
}

bool is_failure(std::string_view status) {
  return status == "FAILED" || status == "CANCELLED" || status == "TIMED_OUT";
}

std::string failure_text(const std::optional<nlohmann::json>& error) {
  if (!error || error->is_null()) return "Job failed";
  return error->is_string() ? error->get<std::string>() : error->dump();
}

Result<RunPodJobResponse> decode_job(std::string_view body) { return json::read<RunPodJobResponse>(body); }
Result<RunPodStreamResponse> decode_stream(std::string_view body) { return json::read<RunPodStreamResponse>(body); }

}  // namespace

// ---- construction

RunPodProvider::RunPodProvider(std::string endpoint_id, providers::Engine engine)
    : RecordedProvider(kRecord), endpoint_id_(std::move(endpoint_id)), engine_(std::move(engine)) {}

Result<std::shared_ptr<RunPodProvider>> RunPodProvider::create(std::string endpoint_id, ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error_response);
  if (!engine) return std::move(engine).error();
  return std::make_shared<RunPodProvider>(std::move(endpoint_id), std::move(*engine));
}

Result<MadeProvider> RunPodProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  std::string endpoint_id = settings.take(SettingKey::EndpointId).value_or("");
  return made(create(std::move(endpoint_id), provider_config(row, settings)));
}

std::string RunPodProvider::endpoint_url() const {
  return std::string(kRunPodApiRoot) + "/" + percent_encode_path_segment(endpoint_id_);
}

std::string RunPodProvider::job_url(std::string_view operation, const std::string& job_id) const {
  return endpoint_url() + "/" + std::string(operation) + "/" + percent_encode_path_segment(job_id);
}

// ---- request mapping

// "<|system|>", "<|user|>" and "<|assistant|>" turns, each tag and text on a line of its own,
// ending with the assistant's tag for the model to go on from.
std::string RunPodProvider::prompt(const CompletionRequest& request) {
  std::string out;
  if (request.system) out += "<|system|>\n" + *request.system + "\n";
  for (const Message& message : request.messages) {
    out += message.role == Role::System ? "<|system|>" : message.role == Role::User ? "<|user|>" : "<|assistant|>";
    out += "\n";
    out += platforms::plain_text(message);
    out += "\n";
  }
  out += "<|assistant|>\n";
  return out;
}

// Sampling is switched on by a temperature above zero. The settings go as plain input fields and,
// for the vLLM worker, as its sampling parameters (the stop sequences only there).
std::string RunPodProvider::request_body(const CompletionRequest& request) {
  RunPodRequest wire{{prompt(request), request.max_tokens, request.temperature, request.top_p, std::nullopt, std::nullopt}};
  if (request.temperature) wire.input.do_sample = *request.temperature > 0.0F;
  const bool stops = request.stop_sequences && !request.stop_sequences->empty();
  if (request.max_tokens || request.temperature || request.top_p || stops) {
    wire.input.sampling_params = RunPodSamplingParams{request.max_tokens, request.temperature, request.top_p,
                                                      stops ? request.stop_sequences : std::nullopt};
  }
  return providers::add_extra_fields(json::write(wire), request.extra);
}

// ---- response mapping

namespace {

// The outcome of a job in a final status; none while it is queued or running.
std::optional<Result<CompletionResponse>> settle_job(RunPodJobResponse& job, const std::string& endpoint_id) {
  if (is_failure(job.status)) return Result<CompletionResponse>(Error::other(failure_text(job.error)));
  if (job.status != "COMPLETED") return std::nullopt;
  JobOutput output = gathered(job.output);
  if (output.unreadable) return Result<CompletionResponse>(unreadable_output());
  CompletionResponse response;
  response.id = std::move(job.id);
  response.model = endpoint_id;
  if (!output.text.empty()) response.content.push_back(ContentBlock::text(std::move(output.text)));
  response.stop_reason = openai_family::stop_reason_from(output.finish_reason);
  response.usage = output.usage.value_or(Usage{});
  return Result<CompletionResponse>(std::move(response));
}

}  // namespace

// ---- error mapping

// {"error": ...} or {"message": ...}.
Error RunPodProvider::map_error_response(const http::ResponseHead& head, std::string_view body) {
  return platforms::platform_error(head, body, platforms::error_message(body, {"error", "message"}));
}

// ---- calls

providers::JobCancellation RunPodProvider::cancellation_of(const std::string& job_id,
                                                           boost::asio::any_io_executor executor) const {
  http::HttpRequest cancel{.method = "POST",
                           .url = job_url("cancel", job_id),
                           .body = std::string(),
                           .timeout = providers::kCancelRequestTimeout};
  return providers::JobCancellation(std::move(executor), [engine = engine_, cancel = std::move(cancel)]() -> Task<void> {
    Result<http::HttpResponse> ignored = co_await engine.exchange(cancel);
    (void)ignored;
  });
}

Task<Result<CompletionResponse>> RunPodProvider::complete_checked(CompletionRequest request) const {
  std::string url = endpoint_url() + "/runsync";
  std::string body = request_body(request);
  Result<RunPodJobResponse> job = co_await engine_.post<RunPodJobResponse>(std::move(url), std::move(body), &decode_job);
  if (!job) co_return std::move(job).error();
  if (std::optional<Result<CompletionResponse>> outcome = settle_job(*job, endpoint_id_)) {
    co_return std::move(*outcome);
  }

  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  providers::JobPoller poller({}, cancellation_of(job->id, executor));
  std::string status_url = job_url("status", job->id);
  auto read = [this, &status_url]() {
    return engine_.send<RunPodJobResponse>(http::HttpRequest{.url = status_url}, &decode_job);
  };
  auto settle = [this](RunPodJobResponse& polled) { return settle_job(polled, endpoint_id_); };
  co_return co_await providers::poll_job<CompletionResponse>(poller, read, settle);
}

// The job's outputs, read one poll of its stream at a time as the consumer asks: each poll
// answers the outputs produced since the previous one and the job's status. A final status ends
// the stream (COMPLETED with the message stop, a failure with an error item); past the deadline,
// or when a poll fails, the job is cancelled and the stream ends with the error. Dropped early,
// the stream cancels the job.
class RunPodProvider::StreamSource final : public CompletionStream::Source {
 public:
  StreamSource(providers::Engine engine, std::string stream_url, providers::JobPoller poller)
      : engine_(std::move(engine)), stream_url_(std::move(stream_url)), poller_(std::move(poller)) {}

 private:
  Task<void> refill() override {
    poller_.cancellation().rebind(co_await boost::asio::this_coro::executor);
    while (queue().empty() && !ended()) co_await poll();
  }

  void end_with(CompletionStream::Item last) {
    queue().push_back(std::move(last));
    end();
  }

  Task<void> poll() {
    Result<void> turn = co_await poller_.next_turn();
    if (!turn) co_return end_with(std::move(turn).error());
    http::HttpRequest get{.url = stream_url_};
    Result<RunPodStreamResponse> polled = co_await engine_.send<RunPodStreamResponse>(std::move(get), &decode_stream);
    if (!polled) {
      co_await poller_.give_up();
      co_return end_with(std::move(polled).error());
    }
    if (polled->stream) {
      for (RunPodStreamItem& produced : *polled->stream) {
        JobOutput output = gathered(produced.output);
        if (output.unreadable) {
          co_await poller_.give_up();
          co_return end_with(unreadable_output());
        }
        if (!output.text.empty()) {
          queue().push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(output.text)}));
        }
        if (output.finish_reason) finish_reason_ = std::move(output.finish_reason);
        if (output.usage) usage_ = output.usage;
      }
    }
    if (polled->status == "COMPLETED") {
      poller_.finished();
      if (finish_reason_ || usage_) {
        std::optional<StopReason> stop;
        if (finish_reason_) stop = openai_family::stop_reason_from(finish_reason_);
        queue().push_back(StreamChunk::message_delta(stop, usage_));
      }
      end_with(StreamChunk::marker(StreamEventType::MessageStop));
    } else if (is_failure(polled->status)) {
      poller_.finished();
      end_with(Error::other(failure_text(polled->error)));
    }
  }

  providers::Engine engine_;
  std::string stream_url_;
  providers::JobPoller poller_;
  std::optional<std::string> finish_reason_;  // the last an output named
  std::optional<Usage> usage_;                // the last counts an output carried
};

Task<Result<CompletionStream>> RunPodProvider::complete_stream_checked(CompletionRequest request) const {
  std::string url = endpoint_url() + "/run";
  std::string body = request_body(request);
  Result<RunPodJobResponse> job = co_await engine_.post<RunPodJobResponse>(std::move(url), std::move(body), &decode_job);
  if (!job) co_return std::move(job).error();
  boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  providers::JobPoller poller({}, cancellation_of(job->id, executor));
  co_return CompletionStream(std::make_unique<StreamSource>(engine_, job_url("stream", job->id), std::move(poller)));
}

}  // namespace vantor
