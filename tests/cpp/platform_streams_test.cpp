// The stream decoders of the hosted-model platforms (Cloudflare's "data:" lines, Replicate's
// output feed, Baseten's raw text), whatever the network's pieces: whole, cut anywhere (inside a
// line, inside a UTF-8 character), one byte at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framing_pieces.hpp"
#include "providers/platforms/baseten.hpp"
#include "providers/platforms/cloudflare.hpp"
#include "providers/platforms/replicate.hpp"

using namespace vantor;
using Item = CompletionStream::Item;

namespace {

std::string describe(const Item& item) {
  if (!item.ok()) return "error " + item.error().to_string();
  const StreamChunk& chunk = item.value();
  std::string text(to_string(chunk.event_type));
  if (chunk.index) text += " #" + std::to_string(*chunk.index);
  if (chunk.delta) {
    if (auto t = chunk.delta->text()) text += " text=" + std::string(*t);
  }
  if (chunk.usage) text += " usage=" + std::to_string(chunk.usage->input_tokens) + "/" +
                           std::to_string(chunk.usage->output_tokens);
  return text;
}

template <class Decoder>
std::vector<std::string> decode(Decoder decoder, const std::vector<std::string_view>& pieces) {
  CompletionStream::ItemQueue items;
  for (std::string_view piece : pieces) decoder.feed(piece, items);
  decoder.finish(items);
  std::vector<std::string> seen;
  for (const Item& item : items) seen.push_back(describe(item));
  return seen;
}

template <class Decoder>
void expect_items(const char* name, std::string_view body, const std::vector<std::string>& expected) {
  for (const vantor::testing::Pieces& split : vantor::testing::all_splits(body)) {
    EXPECT_EQ(decode(Decoder(), split.pieces), expected) << name << ", " << split.how;
  }
}

TEST(CloudflareStream, TextUsageAndEnd) {
  expect_items<CloudflareStreamDecoder>(
      "text, usage, done",
      "data: {\"response\":\"Hé\",\"p\":\"abc\"}\n\n"
      "data:{\"response\":\"llo\"}\r\n\r\n"
      ": comment\nevent: x\n"
      "data: {\"response\":\"\",\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":4,\"total_tokens\":7}}\n\n"
      "data: [DONE]\n\n",
      {"content_block_delta #0 text=Hé", "content_block_delta #0 text=llo", "message_delta usage=3/4",
       "message_stop"});
  expect_items<CloudflareStreamDecoder>("a last line without its line feed", "data: {\"response\":\"a\"}\n\ndata: [DONE]",
                                        {"content_block_delta #0 text=a", "message_stop"});
  expect_items<CloudflareStreamDecoder>("a body cut short before [DONE]", "data: {\"response\":\"a\"}\n\n",
                                        {"content_block_delta #0 text=a", "error Stream error: The stream ended before [DONE]"});
  expect_items<CloudflareStreamDecoder>("broken JSON ends the stream", "data: {\"response\":\ndata: {\"response\":\"b\"}\n",
                                        {"error JSON error: EOF while parsing a value at line 1 column 12"});
  expect_items<CloudflareStreamDecoder>(
      "an error envelope ends the stream",
      "data: {\"response\":\"a\"}\n\ndata: {\"success\":false,\"errors\":[{\"code\":3040,\"message\":\"Capacity\"}]}\n\n"
      "data: {\"response\":\"never\"}\n\n",
      {"content_block_delta #0 text=a", "error Stream error: Capacity"});
}

TEST(ReplicateStream, OutputEventsUntilDone) {
  expect_items<ReplicateStreamDecoder>(
      "output, empty output, multi-line output, done, then nothing",
      "event: output\ndata: Hel\n\nevent: output\ndata:\n\nevent: output\ndata: lo\ndata: wörld\n\n"
      "event: done\ndata: {}\n\nevent: output\ndata: late\n\n",
      {"content_block_delta #0 text=Hel", "content_block_delta #0 text=lo\nwörld", "message_stop"});
  expect_items<ReplicateStreamDecoder>("an error event", "event: output\ndata: a\n\nevent: error\ndata: OOM\n\n",
                                       {"content_block_delta #0 text=a", "error Stream error: OOM"});
  expect_items<ReplicateStreamDecoder>("done with a cancellation", "event: done\ndata: {\"reason\":\"canceled\"}\n\n",
                                       {"error Stream error: Prediction canceled"});
  expect_items<ReplicateStreamDecoder>(
      "a feed that ends before done", "event: output\ndata: a\n\n",
      {"content_block_delta #0 text=a", "error Stream error: The prediction's output ended before it was done"});
}

TEST(BasetenStream, RawTextKeptAsSent) {
  const std::string body = "Hello,\n  wörld 🌍\n\n data: kept\r\n";
  for (const vantor::testing::Pieces& split : vantor::testing::all_splits(body)) {
    std::vector<std::string> seen = decode(BasetenStreamDecoder(), split.pieces);
    ASSERT_FALSE(seen.empty()) << split.how;
    EXPECT_EQ(seen.back(), "message_stop") << split.how;
    std::string text;
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
      const std::string prefix = "content_block_delta #0 text=";
      ASSERT_EQ(seen[i].rfind(prefix, 0), 0U) << split.how << ": " << seen[i];
      text += seen[i].substr(prefix.size());
    }
    EXPECT_EQ(text, body) << split.how;
  }
  EXPECT_EQ(decode(BasetenStreamDecoder(), {"ab\xE2\x82"}),
            (std::vector<std::string>{"content_block_delta #0 text=ab", "content_block_delta #0 text=\xEF\xBF\xBD",
                                      "message_stop"}))
      << "a character the body ends inside is replaced";
}

}  // namespace
