#include "providers/chat/google_stream.hpp"

#include "json/json.hpp"
#include "util/uuid.hpp"

namespace vantor::google_family {

using namespace google_wire;

namespace {

StreamChunk chunk(StreamEventType type, std::optional<std::uint64_t> index = std::nullopt,
                  std::optional<ContentDelta> delta = std::nullopt) {
  return StreamChunk{type, index, std::move(delta), std::nullopt, std::nullopt};
}

}  // namespace

template <class Names>
void ArrayStreamDecoder<Names>::feed(std::string_view bytes, std::deque<Item>& out) {
  if (stopped_) return;
  for (const Result<std::string_view>& element : elements_.feed(bytes)) {
    if (!element) return fail(element.error(), out);
    handle(*element, out);
    if (stopped_) return;
  }
}

template <class Names>
void ArrayStreamDecoder<Names>::finish(std::deque<Item>& out) {
  if (stopped_) return;
  if (Result<void> end = elements_.finish(); !end) return fail(std::move(end).error(), out);
  out.push_back(chunk(StreamEventType::MessageStop));
  stopped_ = true;
}

template <class Names>
void ArrayStreamDecoder<Names>::fail(Error error, std::deque<Item>& out) {
  out.push_back(std::move(error));
  stopped_ = true;
}

template <class Names>
void ArrayStreamDecoder<Names>::handle(std::string_view element, std::deque<Item>& out) {
  Result<StreamResponseOf<Names>> reply = json::read<StreamResponseOf<Names>>(element);
  if (!reply) return;
  if (ErrorOf<Names>* error = reply->error ? &*reply->error : nullptr) {
    return fail(error_from_service(error->code, error->status, std::move(error->message), error->details, nullptr, rules_),
                out);
  }
  std::vector<CandidateOf<Names>> candidates = std::move(reply->candidates).value_or(std::vector<CandidateOf<Names>>{});
  if (candidates.empty() && reply->promptFeedback && reply->promptFeedback->blockReason) {
    return fail(prompt_blocked(*reply->promptFeedback->blockReason), out);
  }
  if (!started_) {
    started_ = true;
    out.push_back(chunk(StreamEventType::MessageStart));
  }
  for (CandidateOf<Names>& candidate : candidates) {
    if (candidate.content) {
      for (PartOf<Names>& part : candidate.content->parts) {
        if (auto* text = std::get_if<TextPartOf<Names>>(&part)) {
          ContentDelta delta = text->thought.value_or(false) ? ContentDelta{ContentDelta::Thinking{std::move(text->text)}}
                                                             : ContentDelta{ContentDelta::Text{std::move(text->text)}};
          out.push_back(chunk(StreamEventType::ContentBlockDelta, 0, std::move(delta)));
        } else if (auto* call = std::get_if<FunctionCallPartOf<Names>>(&part)) {
          ContentDelta::ToolUse delta{random_uuid_v4(), std::move(call->functionCall.name),
                                      json::write_value(call->functionCall.args)};
          out.push_back(chunk(StreamEventType::ContentBlockDelta, ++tool_uses_, ContentDelta{std::move(delta)}));
        }
      }
    }
    if (candidate.finishReason) {
      StreamChunk finished = chunk(StreamEventType::MessageDelta);
      finished.stop_reason = stop_reason_from(candidate.finishReason);
      out.push_back(std::move(finished));
    }
  }
  if (reply->usageMetadata) {
    StreamChunk usage = chunk(StreamEventType::MessageDelta);
    usage.usage = Usage{reply->usageMetadata->promptTokenCount, reply->usageMetadata->candidatesTokenCount, 0, 0};
    out.push_back(std::move(usage));
  }
}

template class ArrayStreamDecoder<GeminiNames>;
template class ArrayStreamDecoder<VertexNames>;

}  // namespace vantor::google_family
