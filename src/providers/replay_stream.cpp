#include "providers/replay_stream.hpp"

#include <vector>

#include "json/json.hpp"

namespace vantor::providers {

CompletionStream replay_stream(CompletionResponse response) {
  std::vector<CompletionStream::Item> items;
  items.push_back(StreamChunk::marker(StreamEventType::MessageStart));
  std::uint64_t next_tool_block = 1;
  for (ContentBlock& block : response.content) {
    if (auto* text = block.get_if<ContentBlock::Text>()) {
      items.push_back(StreamChunk::block_delta(0, ContentDelta::Text{std::move(text->text)}));
    } else if (auto* call = block.get_if<ContentBlock::ToolUse>()) {
      ContentDelta::ToolUse delta{std::move(call->id), std::move(call->name), json::write_value(call->input)};
      items.push_back(StreamChunk::block_delta(next_tool_block++, ContentDelta{std::move(delta)}));
    }
  }
  StreamChunk stop = StreamChunk::marker(StreamEventType::MessageStop);
  stop.stop_reason = response.stop_reason;
  stop.usage = response.usage;
  items.push_back(std::move(stop));
  return CompletionStream::from_items(std::move(items));
}

}  // namespace vantor::providers
