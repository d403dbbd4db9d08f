#include "providers/chat/openai_responses_stream.hpp"

#include <utility>

#include "json/json.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_responses.hpp"
#include "providers/chat/openai_wire.hpp"

namespace vantor::openai_responses {

using namespace openai_responses_wire;

namespace {

// The block an item event concerns, as it started: a message with its phase when it has one.
std::optional<ContentDelta> started_delta(const OutputItem& item) {
  if (item.type == "message") return ContentDelta::Text{std::string(), item.phase};
  if (item.type == "function_call") return ContentDelta::ToolUse{item.call_id, item.name, std::nullopt};
  if (item.type == "reasoning") return ContentDelta::Thinking{};
  return std::nullopt;
}

}  // namespace

void EventDecoder::handle(const SseEvent& event, CompletionStream::ItemQueue& out) {
  if (event.data.empty() || event.data == "[DONE]") return;
  Result<StreamEvent> read = json::read<StreamEvent>(event.data);
  if (!readable(read, event.data, out)) return;
  StreamEvent& data = *read;
  const std::string_view type = data.type;
  const std::uint64_t index = data.output_index.value_or(0);

  if (type == "error") {
    Result<JsonValue> value = json::read_value(event.data);
    return stop_with(openai_family::stream_error(value ? *value : JsonValue::object(), &openai_error_table), out);
  }
  if (!started_) {
    started_ = true;
    out.push_back(StreamChunk::marker(StreamEventType::MessageStart));
  }
  if (type == "response.output_item.added" && data.item) {
    called_ = called_ || data.item->type == "function_call";
    if (data.item->type == "message") phases_[index] = data.item->phase;
    if (auto delta = started_delta(*data.item)) out.push_back(StreamChunk::block_start(index, std::move(delta)));
  } else if (type == "response.output_text.delta" || type == "response.refusal.delta") {
    refused_ = refused_ || type == "response.refusal.delta";
    out.push_back(StreamChunk::block_delta(index, ContentDelta::Text{data.delta.value_or("")}));
  } else if (type == "response.function_call_arguments.delta") {
    out.push_back(StreamChunk::block_delta(index, ContentDelta::ToolUse{std::nullopt, std::nullopt, data.delta}));
  } else if (type == "response.reasoning_summary_text.delta") {
    // A part's text follows the text of the item's earlier part as a whole reply joins them.
    const SummaryAt at{index, data.summary_index.value_or(0)};
    std::string delta = data.delta.value_or("");
    if (!delta.empty()) {
      if (summary_written_ && summary_written_->output_index == at.output_index && summary_written_->part != at.part) {
        out.push_back(StreamChunk::block_delta(index, ContentDelta::Thinking{std::string(kSummarySeparator)}));
      }
      summary_written_ = at;
    }
    out.push_back(StreamChunk::block_delta(index, ContentDelta::Thinking{std::move(delta)}));
  } else if (type == "response.output_item.done" && data.item) {
    // The finished item is what goes back on the next turn: the added one's may be incomplete.
    if (data.item->type == "message") {
      // A phase the start did not give goes back with the block all the same.
      auto started = phases_.find(index);
      const bool given = started != phases_.end() && started->second == data.item->phase;
      if (data.item->phase && !given) {
        out.push_back(StreamChunk::block_delta(index, ContentDelta::Text{std::string(), data.item->phase}));
      }
      if (started != phases_.end()) phases_.erase(started);
    } else if (data.item->type == "reasoning") {
      if (auto block = block_of(*data.item)) {
        auto& thinking = std::get<ContentBlock::Thinking>(block->kind());
        out.push_back(StreamChunk::block_delta(
            index, ContentDelta::Thinking{std::string(), std::move(thinking.signature), thinking.redacted}));
      }
    }
    if (started_delta(*data.item)) out.push_back(StreamChunk::block_stop(index));
  } else if ((type == "response.completed" || type == "response.incomplete" || type == "response.failed") &&
             data.response) {
    Result<StopReason> reason = stop_reason_of(*data.response, refused_, called_);
    if (!reason) return stop_with(std::move(reason).error(), out);
    std::optional<Usage> usage;
    if (data.response->usage) usage = usage_of(*data.response->usage);
    out.push_back(StreamChunk::message_delta(*reason, usage));
    out.push_back(StreamChunk::marker(StreamEventType::MessageStop));
    stop();  // nothing follows the finished response
  }
}

void EventDecoder::at_end(CompletionStream::ItemQueue& out) {
  out.push_back(Error::stream(std::string(kStreamEndedEarly)));
}

Task<Result<CompletionResponse>> post_on_route(const providers::Engine& engine, const openai_profile::Profile& plan,
                                               RouteUrls urls, std::string body,
                                               Result<CompletionResponse> (*decode_chat)(std::string_view)) {
  if (plan.route == openai_profile::Route::Responses) {
    return engine.post<CompletionResponse>(std::move(urls.responses), std::move(body), &decode_response);
  }
  return engine.post<CompletionResponse>(std::move(urls.chat), std::move(body), decode_chat);
}

Task<Result<CompletionStream>> open_on_route(const providers::Engine& engine, const openai_profile::Profile& plan,
                                             RouteUrls urls, std::string body, openai_family::ErrorTable chat_errors) {
  if (plan.route == openai_profile::Route::Responses) {
    return engine.stream(providers::Engine::json_post(std::move(urls.responses), std::move(body)), EventDecoder{});
  }
  return engine.stream(providers::Engine::json_post(std::move(urls.chat), std::move(body)),
                       openai_family::ChunkDecoder<openai_wire::OpenAIStreamResponse>(chat_errors));
}

}  // namespace vantor::openai_responses
