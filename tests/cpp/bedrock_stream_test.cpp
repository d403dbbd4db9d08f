// Decoding Bedrock's event-stream replies (ConverseStream and the Qwen form of
// InvokeModelWithResponseStream), whatever the network's pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "event_stream_frames.hpp"
#include "framing_pieces.hpp"
#include "providers/chat/bedrock_stream.hpp"
#include "core/base64.hpp"
#include "stream_items.hpp"

namespace vantor {
namespace {

using Item = CompletionStream::Item;
using testing::event_frame;
using testing::exception_frame;

// Runs one reply through a new decoder, piece by piece, and returns its items as text. A fresh
// decoder for each call keeps a half-read frame of one split from reaching the next.
template <class Decoder>
std::vector<std::string> decode(const std::vector<std::string_view>& pieces) {
  Decoder decoder;
  CompletionStream::ItemQueue items;
  // One queue collects the items of all the pieces, because a piece may complete no frame, one or
  // several.
  for (std::string_view piece : pieces) decoder.feed(piece, items);
  // Only this call tells the decoder that no more bytes will come. The errors for a missing
  // messageStop and for a frame cut in the middle depend on it, since until then the rest could
  // still arrive.
  decoder.finish(items);
  // The decoder must report itself stopped however the reply ended, errors included. This is
  // EXPECT because the ASSERT macros return without a value and so do not compile in a function
  // that returns one.
  EXPECT_TRUE(decoder.stopped());
  std::vector<std::string> seen;
  for (const Item& item : items) seen.push_back(testing::describe(item));
  return seen;
}

// The body is a run of binary frames joined together, so it is held as a string with its length
// and not as a C string. The items are the complete expected list, in order.
struct Case {
  const char* name;
  std::string body;
  std::vector<std::string> items;
};

// Decodes each body once for every split and expects the same list each time. It returns void so
// that ASSERT_EQ can be used: the first mismatch leaves the helper, where one broken case would
// otherwise report a failure for split after split.
template <class Decoder>
void expect_same_items_for_every_split(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const auto& split : testing::all_splits(c.body)) {
      ASSERT_EQ(decode<Decoder>(split.pieces), c.items) << c.name << ", " << split.how;
    }
  }
}

// Kept as a constant because the cut-frame case needs its size as well as its bytes: the broken
// frame begins at byte kStart.size(), and the expected error names that offset.
const std::string kStart = event_frame("messageStart", R"({"p":"abc","role":"assistant"})");
const std::string kStopEndTurn = event_frame("messageStop", R"({"stopReason":"end_turn"})");

// Usage arrives in a metadata event after messageStop, so the decoder must go on reading past the
// stop and report the counts as a message_delta of their own. They read input/output/cache
// write/cache read: 12/5/0/4 has 4 tokens read from the cache, 1/2/7/0 has 7 written to it. A
// tool's id and name appear only on the block start; its deltas carry "-" for both and a fragment
// of the arguments, which is not valid JSON by itself.
TEST(BedrockConverseStream, ItemsDoNotDependOnPieceBoundaries) {
  // A failed stream ends in exactly one error item. After throttlingException, the later text "b"
  // and the messageStop give nothing. The kind follows the exception's name, so throttling is a
  // rate limit and validation an invalid request. A cut after 30 bytes of the second frame reports
  // the partial frame and not the missing messageStop as well. An exception may also come first,
  // in which case there is no message_start.
  expect_same_items_for_every_split<bedrock::ConverseStreamDecoder>({
      {"text reply",
       kStart + event_frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"Hel"}})") +
           event_frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"lo \u00e9"}})") +
           event_frame("contentBlockStop", R"({"contentBlockIndex":0})") + kStopEndTurn +
           event_frame("metadata", R"({"usage":{"inputTokens":12,"outputTokens":5,"totalTokens":17,"cacheReadInputTokens":4},"metrics":{"latencyMs":9}})"),
       {"message_start", "content_block_delta #0 text=Hel", "content_block_delta #0 text=lo \xC3\xA9", "content_block_stop",
        "message_stop stop=end_turn", "message_delta usage=12/5/0/4"}},
      {"tool call carries its id and name from the block start",
       kStart + event_frame("contentBlockStart", R"({"contentBlockIndex":1,"start":{"toolUse":{"toolUseId":"t1","name":"get_weather"}}})") +
           event_frame("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"{\"city\":"}}})") +
           event_frame("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"toolUse":{"input":"\"Oslo\"}"}}})") +
           event_frame("contentBlockStop", R"({"contentBlockIndex":1})") +
           event_frame("messageStop", R"({"stopReason":"tool_use"})"),
       {"message_start", "content_block_start #1 tool id=t1 name=get_weather args=-",
        "content_block_delta #1 tool id=- name=- args={\"city\":", "content_block_delta #1 tool id=- name=- args=\"Oslo\"}",
        "content_block_stop", "message_stop stop=tool_use"}},
      {"reasoning text, its signature and redacted reasoning are thinking deltas",
       kStart + event_frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"text":"x"}}})") +
           event_frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"reasoningContent":{"signature":"c2ln"}}})") +
           event_frame("contentBlockStop", R"({"contentBlockIndex":0})") +
           event_frame("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"reasoningContent":{"redactedContent":"ZW5j"}}})") +
           event_frame("messageStop", R"({"stopReason":"guardrail_intervened"})") +
           event_frame("metadata", R"({"usage":{"inputTokens":1,"outputTokens":2,"cacheWriteInputTokens":7}})"),
       {"message_start", "content_block_delta #0 thinking=x", "content_block_delta #0 thinking= signature=c2ln",
        "content_block_stop", "content_block_delta #1 thinking= (redacted) signature=ZW5j", "message_stop stop=content_filter",
        "message_delta usage=1/2/7/0"}},
      {"a second start, metadata without usage and unknown events give nothing",
       kStart + kStart + event_frame("contentBlockDelta", R"({"contentBlockIndex":1,"delta":{"text":"a"}})") +
           event_frame("somethingNew", "{}") + event_frame("metadata", R"({"metrics":{}})") +
           event_frame("messageStop", R"({"stopReason":"model_context_window_exceeded"})"),
       {"message_start", "content_block_delta #1 text=a", "message_stop stop=max_tokens"}},
      {"an exception mid-reply is one error item, then nothing",
       kStart + event_frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"a"}})") +
           exception_frame("throttlingException", R"({"message":"Too many tokens"})") +
           event_frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"b"}})") + kStopEndTurn,
       {"message_start", "content_block_delta #0 text=a",
        "error Rate limit exceeded: Stream error: throttlingException: Too many tokens"}},
      {"a validation exception",
       exception_frame("validationException", R"({"message":"bad"})"),
       {"error Invalid request: Stream error: validationException: bad"}},
      {"an error message by its headers",
       testing::encode_frame({{":message-type", "error"}, {":error-code", "InternalFailure"}, {":error-message", "oops"}}, ""),
       {"error Server error (500): Stream error: InternalFailure: oops"}},
      {"a reply that ends before messageStop is not finished",
       kStart + event_frame("contentBlockDelta", R"({"contentBlockIndex":0,"delta":{"text":"a"}})"),
       {"message_start", "content_block_delta #0 text=a",
        "error Stream error: The stream ended before the messageStop event"}},
      {"a reply cut inside a frame", kStart + kStopEndTurn.substr(0, 30),
       {"message_start", "error Stream error: The event stream ended inside a message (30 bytes of it received, "
                        "from byte " + std::to_string(kStart.size()) + ")"}},
      {"an event whose payload does not read",
       kStart + event_frame("messageStop", R"({"stop":1})"),
       {"message_start", "error Stream error: Malformed messageStop event: missing field `stopReason` at line 1 "
                        "column 10"}},
  });
}

// Wraps model JSON the way the chunk event carries it, as base64 in the "bytes" field. Base64
// contains no quotes or backslashes, so it can be pasted into the JSON without escaping.
std::string chunk_frame(std::string_view model_json) {
  return event_frame("chunk", R"({"bytes":")" + base64_encode(model_json) + R"("})");
}

// message_start is given once, on the first chunk whose framing reads, and before its model JSON
// is parsed. So "{not json" gives message_start and then the error, while "!!", which is not
// base64, gives the error alone. A stream without chunks gives no items. Unlike Converse, ending
// without a finish reason is no error.
TEST(BedrockQwenStream, ItemsDoNotDependOnPieceBoundaries) {
  // Each choice gives its content first and its finish reason second, and all of them go to block
  // 0. With "x" and "length" in one choice and "" in the next, the items are text=x,
  // stop=max_tokens, text=. An empty string is content and gives an item, but null does not.
  expect_same_items_for_every_split<bedrock::QwenStreamDecoder>({
      {"three chunks",
       chunk_frame(R"({"choices":[{"delta":{"content":"A"}}]})") + chunk_frame(R"({"choices":[{"delta":{"content":"B"}}]})") +
           chunk_frame(R"({"choices":[{"finish_reason":"stop"}]})"),
       {"message_start", "content_block_delta #0 text=A", "content_block_delta #0 text=B", "message_delta stop=end_turn"}},
      {"content and length in one choice; two choices; an empty content",
       chunk_frame(R"({"choices":[{"delta":{"content":"x"},"finish_reason":"length"},{"delta":{"content":""}}]})"),
       {"message_start", "content_block_delta #0 text=x", "message_delta stop=max_tokens", "content_block_delta #0 text="}},
      {"model JSON without choices or content gives nothing",
       chunk_frame("") + chunk_frame(R"({"choices":null})") + chunk_frame(R"({"choices":[]})") +
           chunk_frame(R"({"choices":[{"delta":{"content":null}}]})") + chunk_frame(R"({"choices":[{"delta":{"content":"ok"}}]})"),
       {"message_start", "content_block_delta #0 text=ok"}},
      {"model JSON that does not read ends the stream",
       chunk_frame("{not json") + chunk_frame(R"({"choices":[{"delta":{"content":"never"}}]})"),
       {"message_start", "error JSON error: key must be a string at line 1 column 2"}},
      {"no chunks at all", event_frame("somethingElse", "{}"), {}},
      {"an exception before any chunk", exception_frame("modelStreamErrorException", R"({"message":"boom"})"),
       {"error Server error (500): Stream error: modelStreamErrorException: boom"}},
      {"chunk framing that does not read", event_frame("chunk", R"({"bytes":"!!"})"),
       {"error Stream error: Malformed chunk event: Invalid symbol '!' at offset 0"}},
  });
}

}  // namespace
}  // namespace vantor
