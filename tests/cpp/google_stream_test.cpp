// Decoding the streamed JSON array of the Gemini API and Vertex AI, whatever the network's pieces.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "framing_pieces.hpp"
#include "providers/chat/google_stream.hpp"
#include "providers/chat/vertex.hpp"

using namespace vantor;
using Item = CompletionStream::Item;

namespace {

// An item as text; tool-use ids are random, so only their presence is shown.
std::string describe(const Item& item) {
  if (!item.ok()) return "error " + item.error().to_string();
  const StreamChunk& chunk = item.value();
  std::string text(to_string(chunk.event_type));
  if (chunk.index) text += " #" + std::to_string(*chunk.index);
  if (chunk.delta) {
    if (auto t = chunk.delta->text()) text += " text=" + std::string(*t);
    if (auto t = chunk.delta->thinking()) text += " thinking=" + std::string(*t);
    if (const auto* tool = chunk.delta->get_if<ContentDelta::ToolUse>()) {
      text += std::string(" tool id=") + (tool->id && tool->id->size() == 36 ? "uuid" : "-") +
              " name=" + tool->name.value_or("-") + " args=" + tool->input_json_delta.value_or("-");
    }
  }
  if (chunk.stop_reason) text += " stop=" + std::string(to_string(*chunk.stop_reason));
  if (chunk.usage) text += " usage=" + std::to_string(chunk.usage->input_tokens) + "/" + std::to_string(chunk.usage->output_tokens);
  return text;
}

template <class Names>
std::vector<std::string> decode(const std::vector<std::string_view>& pieces, google_family::ErrorRules rules = {}) {
  google_family::ArrayStreamDecoder<Names> decoder(rules);
  std::deque<Item> items;
  for (std::string_view piece : pieces) decoder.feed(piece, items);
  decoder.finish(items);
  std::vector<std::string> seen;
  for (const Item& item : items) seen.push_back(describe(item));
  return seen;
}

const std::string kHel = R"({"candidates":[{"content":{"role":"model","parts":[{"text":"Hel"}]}}]})";
const std::string kLo =
    R"({"candidates":[{"content":{"parts":[{"text":"lo"}]},"finishReason":"STOP"}],)"
    R"("usageMetadata":{"promptTokenCount":5,"candidatesTokenCount":2}})";

struct Case {
  const char* name;
  std::string body;
  std::vector<std::string> items;
};

std::vector<Case> cases() {
  return {
      {"two elements, the service's own layout", "[" + kHel + ",\r\n" + kLo + "]",
       {"message_start", "content_block_delta #0 text=Hel", "content_block_delta #0 text=lo",
        "message_delta stop=end_turn", "message_delta usage=5/2", "message_stop"}},
      {"braces and escaped quotes inside text do not end an element",
       R"([{"candidates":[{"content":{"parts":[{"text":"a}b{\"}\\"}]}}]}])",
       {"message_start", R"(content_block_delta #0 text=a}b{"}\)", "message_stop"}},
      {"thoughts, function calls and text; every call its own index",
       R"([{"candidates":[{"content":{"parts":[{"text":"hmm","thought":true},)"
       R"({"functionCall":{"name":"get_weather","args":{"city":"Oslo"}}},{"text":"and"},)"
       R"({"functionCall":{"name":"now"}}]}}]},)"
       R"({"candidates":[{"content":{"parts":[{"functionCall":{"name":"third","args":{}}}]}}]}])",
       {"message_start", "content_block_delta #0 thinking=hmm",
        R"(content_block_delta #1 tool id=uuid name=get_weather args={"city":"Oslo"})", "content_block_delta #0 text=and",
        "content_block_delta #2 tool id=uuid name=now args={}", "content_block_delta #3 tool id=uuid name=third args={}",
        "message_stop"}},
      {"two candidates, usage on every element, non-ASCII text",
       "[" R"({"candidates":[{"content":{"parts":[{"text":"a"}]}},{"content":{"parts":[{"text":"é€"}]},"finishReason":"RECITATION"}],)"
       R"("usageMetadata":{"promptTokenCount":1}},{"candidates":[],"usageMetadata":{"promptTokenCount":1,"candidatesTokenCount":3}}])",
       {"message_start", "content_block_delta #0 text=a", "content_block_delta #0 text=é€", "message_delta stop=content_filter",
        "message_delta usage=1/0", "message_delta usage=1/3", "message_stop"}},
      {"an element that does not read is skipped; the next still starts the message",
       R"([{"usageMetadata":{"promptTokenCount":"x"}},)" + kLo + "]",
       {"message_start", "content_block_delta #0 text=lo", "message_delta stop=end_turn", "message_delta usage=5/2",
        "message_stop"}},
      {"finish reasons", R"([{"candidates":[{"finishReason":"SAFETY"},{"finishReason":"MAX_TOKENS"}]}])",
       {"message_start", "message_delta stop=content_filter", "message_delta stop=max_tokens", "message_stop"}},
      {"an empty array", "[]", {"message_stop"}},
      {"an error element ends the stream with its error",
       "[" + kHel + R"(,{"error":{"code":429,"message":"Quota exceeded","status":"RESOURCE_EXHAUSTED"}},)" + kLo + "]",
       {"message_start", "content_block_delta #0 text=Hel", "error Rate limit exceeded: Quota exceeded. Retry after: None"}},
      {"an error element of a server fault", R"([{"error":{"code":503,"message":"overloaded"}}])",
       {"error Server error (503): overloaded"}},
      {"a blocked prompt", R"([{"promptFeedback":{"blockReason":"PROHIBITED_CONTENT"}}])",
       {"error Content filtered: The prompt was blocked (PROHIBITED_CONTENT)"}},
      {"a body cut after an element", "[" + kHel + ",",
       {"message_start", "content_block_delta #0 text=Hel",
        "error Stream error: The body ended before the closing ']' of the streamed JSON array"}},
      {"a body cut inside an element", "[" + kHel + "," + kLo.substr(0, 30),
       {"message_start", "content_block_delta #0 text=Hel",
        "error Stream error: The body ended inside an element of the streamed JSON array"}},
      {"an HTML page instead of the array", "<html>oops</html>",
       {"error JSON error: Expected '[' to open the streamed JSON array, found '<' at byte 0 of the body"}},
  };
}

}  // namespace

TEST(GoogleStream, ItemsDoNotDependOnPieceBoundaries) {
  for (const Case& c : cases()) {
    for (const vantor::testing::Pieces& split : vantor::testing::all_splits(c.body)) {
      ASSERT_EQ(decode<google_wire::GeminiNames>(split.pieces), c.items) << c.name << " (" << split.how << ")";
    }
  }
}

TEST(GoogleStream, VertexReadsTheSameStreamAndHintsAtPermissions) {
  for (const Case& c : cases()) {
    EXPECT_EQ(decode<google_wire::VertexNames>({c.body}), c.items) << c.name;
  }
  const std::string denied = R"([{"error":{"code":403,"message":"Permission denied","status":"PERMISSION_DENIED"}}])";
  EXPECT_EQ(decode<google_wire::VertexNames>({denied}, {kVertexPermissionsHint}),
            (std::vector<std::string>{"error Authentication error: Permission denied" + std::string(kVertexPermissionsHint)}));
}

TEST(GoogleStream, ATransportFailureEndsTheStreamWithoutMore) {
  google_family::ArrayStreamDecoder<google_wire::GeminiNames> decoder;
  std::deque<Item> items;
  decoder.feed("[" + kHel + "," + kLo.substr(0, 10), items);
  decoder.stop();
  decoder.feed(kLo.substr(10) + "]", items);
  decoder.finish(items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(decoder.stopped());
}
