// Decoding the event stream of a streamed OpenAI-style reply, whatever the network's pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "providers/chat/openai.hpp"
#include "providers/chat/openai_family.hpp"
#include "providers/chat/openai_wire.hpp"
#include "chunk_decoder_testing.hpp"
#include "stream_items.hpp"

using namespace vantor;
using Item = CompletionStream::Item;
using Decoder = openai_family::ChunkDecoder<openai_wire::OpenAIStreamResponse>;
using vantor::testing::kBothWays;
using vantor::testing::RepeatedText;

namespace {

// The last item of a body that ends without a finish reason or "[DONE]".
const std::string kEndedEarly = "error Stream error: " + std::string(openai_family::kStreamEndedEarly);

// Test-side view of an item, comparable and printable.
struct Seen {
  // What `describe` makes of an item, for example "content_block_delta #0 text=The". Comparing
  // this text instead of the item lets the tables below spell out their expectations as plain
  // strings.
  std::string text;
  // ASSERT_EQ compares two vectors of Seen, and the vectors' own comparison needs this one for
  // their elements.
  friend bool operator==(const Seen&, const Seen&) = default;
  // GoogleTest finds this operator through the type and uses it to print the elements of both
  // vectors when they differ; without it a failure would show raw bytes instead of the item texts.
  friend std::ostream& operator<<(std::ostream& os, const Seen& seen) { return os << seen.text; }
};

// Runs one body, already cut into `pieces`, through a new decoder and returns its items as text,
// in order. The decoder is built anew on each call, so half a line or a remembered chunk from one
// way of cutting can't leak into the next. The pieces are views, so the body they point into must
// outlive the call.
std::vector<Seen> decode(const std::vector<std::string_view>& pieces, RepeatedText way) {
  std::vector<Seen> seen;
  for (const Item& item : vantor::testing::decode_chunks(Decoder(&openai_error_table), pieces, way)) {
    seen.push_back({vantor::testing::describe(item)});
  }
  return seen;
}

// The length of the longest line of `body`, its line feed included.
std::size_t longest_line(std::string_view body) {
  // Stays 0 for an empty body: the loop is not entered, so `body.size() - 1` below is never
  // computed on a size of zero, where it would wrap around.
  std::size_t longest = 0;
  for (std::size_t start = 0; start < body.size();) {
    // One past the line's end. Without a further line feed `find` gives npos, the minimum falls
    // back to the last byte, and the line ends at the body's end. For "ab\nc" the first line ends
    // at 3 (length 3) and the second at 4 (length 1), so the result is 3. Since `end` is always
    // greater than `start`, the loop moves on even over blank lines.
    const std::size_t end = std::min(body.find('\n', start), body.size() - 1) + 1;
    longest = std::max(longest, end - start);
    start = end;
  }
  return longest;
}

// The same items whether the body comes whole, or cut once or twice anywhere (inside a line,
// inside a UTF-8 character, between "\r" and "\n"), and whether or not the chunks that repeat the
// last text chunk around new text are read. Two cuts meet what one does not where the piece between
// them lies inside a line, across a line's end or around a shorter whole line (the blank line after
// a chunk); a piece longer than the longest line only holds more whole lines, as the pieces of one
// cut do. So the second cut goes no further than that past the first, which keeps the cases of a
// long body from growing with the square of its length (and its decoding under the sanitizers from
// taking minutes).
void expect_items(const char* name, std::string_view body, const std::vector<std::string>& expected) {
  // The expected texts are wrapped as Seen so that both sides of the comparisons have the same
  // type.
  std::vector<Seen> want;
  for (const std::string& text : expected) want.push_back({text});
  // Upper bound for the length of the middle piece in the two-cut loop below.
  const std::size_t reach = longest_line(body);
  for (const RepeatedText way : kBothWays) {
    // The uncut body comes first: if the expectation itself is wrong, this fails once with a plain
    // label. An ASSERT leaves only this function, so the remaining cuts of this body are skipped,
    // while the caller's loop goes on to its next case. It also requires this function to return
    // void.
    ASSERT_EQ(decode({body}, way), want) << name << " (whole, " << to_string(way) << ")";
    // Both ends are included, so the decoder also meets an empty piece before the whole body and
    // an empty piece after it. For an empty body this is the single cut at 0, giving two empty
    // pieces.
    for (std::size_t cut = 0; cut <= body.size(); ++cut) {
      ASSERT_EQ(decode({body.substr(0, cut), body.substr(cut)}, way), want)
          << name << " (cut at " << cut << ", " << to_string(way) << ")";
    }
    // Single cuts are tried at every byte, but pairs are only sampled: the first cut moves by 7
    // and the second by 3. In a body of 100 bytes whose longest line has 40, the first cut takes
    // 15 places (1, 8, up to 99), with at most 14 second cuts for each. Starting at 1 keeps the
    // first piece from being empty; bodies of fewer than two bytes skip the loop.
    for (std::size_t first = 1; first < body.size(); first += 7) {
      // Starts at `first`, so an empty piece between two others is covered too. The bound by the
      // body's size is needed because `substr` throws when it starts past the end; starting
      // exactly at the end gives an empty last piece.
      for (std::size_t second = first; second <= std::min(body.size(), first + reach); second += 3) {
        ASSERT_EQ(decode({body.substr(0, first), body.substr(first, second - first), body.substr(second)}, way), want)
            << name << " (cuts at " << first << ", " << second << ", " << to_string(way) << ")";
      }
    }
  }
}

// A chunk as OpenAI sends one: the same id, model and choice around each piece of text.
std::string text_chunk(std::string_view id, std::string_view delta) {
  return "data: {\"id\":\"" + std::string(id) +
         "\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,"
         "\"delta\":{" + std::string(delta) + "},\"logprobs\":null,\"finish_reason\":null}]}\n\n";
}

}  // namespace

// Runs a table of bodies through `expect_items`. A case lists the complete sequence of items, so a
// missing, extra or reordered item fails it just as a wrong text does.
TEST(OpenAIStream, ItemsDoNotDependOnPieceBoundaries) {
  struct Case {
    const char* name;
    // Owns its bytes, because some bodies are joined from `text_chunk` results that are
    // temporaries; a view here would dangle before the cases run.
    std::string body;
    // Item texts as `describe` writes them. In a tool piece "-" marks a member the chunk left out,
    // while nothing after the equals sign marks an empty string: "arguments":"" gives "args=", and
    // a piece with only an index gives "args=-".
    std::vector<std::string> items;
  };
  // Some numbers to know when editing a case. Text goes to block 0 and a tool call to its index
  // plus one, so index 2 is "#3", and a piece without an index counts as index 0. The columns in
  // JSON errors count from the payload, not from "data: ": in "{not json}" the fault is at column
  // 2. A "\x" escape takes in all hex digits that follow, which is why the literal with "\xFF"
  // before a "b" is split in two.
  const Case cases[] = {
      {"only the end marker", "data: [DONE]\n\n", {"message_stop"}},
      {"chunks alike but for their text: escaped text, another id, a refusal in the same shape",
       text_chunk("c1", "\"role\":\"assistant\",\"content\":\"\"") + text_chunk("c1", "\"content\":\"The\"") +
           text_chunk("c1", "\"content\":\" quick\"") + text_chunk("c1", "\"content\":\" caf\\u00e9\"") +
           text_chunk("c1", "\"content\":\" \xC3\xA9\"") + text_chunk("c1", "\"content\":\"\"") +
           text_chunk("c2", "\"content\":\"x\"") + text_chunk("c2", "\"refusal\":\"No\"") +
           text_chunk("c2", "\"refusal\":\"pe\"") +
           "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
           "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":9}}\n\n"
           "data: [DONE]\n\n",
       {"message_start", "content_block_delta #0 text=", "content_block_delta #0 text=The",
        "content_block_delta #0 text= quick", "content_block_delta #0 text= caf\xC3\xA9",
        "content_block_delta #0 text= \xC3\xA9", "content_block_delta #0 text=", "content_block_delta #0 text=x",
        "content_block_delta #0 text=No", "content_block_delta #0 text=pe", "message_delta stop=content_filter",
        "message_delta usage=3/9/0/0", "message_stop"}},
      {"text in several chunks, multi-byte characters",
       "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"h\xC3\xA9llo \xF0\x9F\x8C\x8D\"}}]}\n\n"
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n"
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":34}}\n\n"
       "data: [DONE]\n\n",
       {"message_start", "content_block_delta #0 text=", "content_block_delta #0 text=h\xC3\xA9llo \xF0\x9F\x8C\x8D",
        "message_delta stop=end_turn", "message_delta usage=12/34/0/0", "message_stop"}},
      {"one chunk: text, tool pieces, finish, usage, in that order",
       "data: {\"choices\":[{\"delta\":{\"content\":\"ok\",\"tool_calls\":["
       "{\"index\":0,\"id\":\"call_1\",\"type\":\"function\",\"function\":{\"name\":\"get\",\"arguments\":\"\"}},"
       "{\"index\":2,\"function\":{\"arguments\":\"{\\\"a\\\"\"}},{\"function\":null},{\"index\":0}]},"
       "\"finish_reason\":\"tool_calls\"}],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\r\n",
       {"message_start", "content_block_delta #0 text=ok", "content_block_delta #1 tool id=call_1 name=get args=",
        "content_block_delta #3 tool id=- name=- args={\"a\"", "content_block_delta #1 tool id=- name=- args=-",
        "content_block_delta #1 tool id=- name=- args=-", "message_delta stop=tool_use", "message_delta usage=1/2/0/0"}},
      {"two choices both write block 0",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"},\"finish_reason\":\"length\"}]}\n",
       {"message_start", "content_block_delta #0 text=a", "content_block_delta #0 text=b", "message_delta stop=max_tokens"}},
      {"finish reasons outside the table end the turn",
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"content_filter\"},{\"delta\":{},\"finish_reason\":\"Stop\"},"
       "{\"delta\":{},\"finish_reason\":\"\"}]}\n",
       {"message_start", "message_delta stop=content_filter", "message_delta stop=end_turn", "message_delta stop=end_turn"}},
      {"the end marker does not end the stream",
       "data: [DONE]\ndata: [DONE]\ndata: {\"choices\":[{\"delta\":{\"content\":\"late\"}}]}\n",
       {"message_stop", "message_stop", "message_start", "content_block_delta #0 text=late"}},
      {"only data lines count, with or without the blank after the colon; a choice may leave its delta out",
       ": keep-alive\nevent: message\nid: 7\nretry: 100\ndata:[DONE]\n  data: [DONE] \r\n"
       "data: {\"choices\":[{}]}\nDATA: [DONE]\n"
       "data:{\"choices\":[{\"delta\":{\"content\":\"tight\"}}]}\n\n",
       {"message_stop", "message_stop", "message_start", "content_block_delta #0 text=tight"}},
      {"a payload that is not JSON ends the stream as an error",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {not json}\ndata: {\"choices\":[]}\n",
       {"message_start", "content_block_delta #0 text=a", "error JSON error: key must be a string at line 1 column 2"}},
      {"so does a chunk that is not one",
       "data: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\n",
       {"error JSON error: missing field `choices` at line 1 column 51"}},
      {"a tool-call piece with a numeric id and its arguments whole",
       "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":0,\"function\":{\"name\":\"f\",\"arguments\":{\"a\":1}}},"
       "{\"index\":1,\"function\":{\"name\":\"g\",\"parameters\":{\"b\":[2]}}}]}}]}\n",
       {"message_start", "content_block_delta #1 tool id=0 name=f args={\"a\":1}",
        "content_block_delta #2 tool id=- name=g args={\"b\":[2]}", kEndedEarly}},
      {"cached prompt tokens are read from the cache",
       "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":2006,\"completion_tokens\":300,\"total_tokens\":2306,"
       "\"prompt_tokens_details\":{\"cached_tokens\":1920},\"completion_tokens_details\":{\"reasoning_tokens\":0}}}\n",
       {"message_start", "message_delta usage=2006/300/0/1920", kEndedEarly}},
      {"a last line without its line feed is still delivered",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}",
       {"message_start", "content_block_delta #0 text=a", "content_block_delta #0 text=b", kEndedEarly}},
      {"bytes that are not UTF-8 become replacement characters",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\xFF" "b\"}}]}\n",
       {"message_start", "content_block_delta #0 text=a\xEF\xBF\xBD" "b", kEndedEarly}},
      {"an error object ends the stream as an error item",
       "data: {\"choices\":[{\"delta\":{\"content\":\"par\"}}]}\n"
       "data: {\"error\":{\"message\":\"overloaded\",\"type\":\"server_error\"}}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"never\"}}]}\ndata: [DONE]\n",
       {"message_start", "content_block_delta #0 text=par", "error Server error (500): overloaded"}},
      {"an error member of a chunk is an error too",
       "data: {\"id\":\"x\",\"error\":{\"code\":\"rate_limit_exceeded\",\"message\":\"slow\"},"
       "\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"error\"}]}\n",
       {"error Rate limit exceeded: slow"}},
      {"an error the table does not know is a stream error",
       "data: {\"error\":{\"message\":\"cut short\",\"code\":5}}\n", {"error Stream error: cut short"}},
      {"a body without a data line is no event stream, and is named by its first line",
       "\n  {\"id\": \"chatcmpl-1\",\n  \"choices\": []}\n",
       {"error JSON error: The reply to a stream request is not an event stream: its body began \"{\"id\": \"chatcmpl-1\",\""}},
      {"nor is an empty body", "", {"error JSON error: The reply to a stream request is not an event stream: its body was empty"}},
      {"a null error member is no error", "data: {\"choices\":[],\"error\":null}\n", {"message_start", kEndedEarly}},
      // Chunks that repeat the last one but for its text are known without reading them: each
      // still gives exactly what reading it would.
      {"text chunks that repeat around their text, and one that only looks like them",
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\n"
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"The\"}}]}\n"
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\" caf\xC3\xA9\"}}]}\n"
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"\"}}]}\n"
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"say \\\"hi\\\"\\n\"}}]}\n"
       "data: {\"id\":\"c1\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"a\",\"b\"}}]}\n",
       {"message_start", "content_block_delta #0 text=", "content_block_delta #0 text=The",
        "content_block_delta #0 text= caf\xC3\xA9", "content_block_delta #0 text=",
        "content_block_delta #0 text=say \"hi\"\n", "error JSON error: expected `:` at line 1 column 60"}},
      {"a repeated chunk whose text is not UTF-8 is read, and replaced",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"x\xFFy\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"c2\"}}]}\n",
       {"message_start", "content_block_delta #0 text=a", "content_block_delta #0 text=b",
        "content_block_delta #0 text=x\xEF\xBF\xBDy", "content_block_delta #0 text=c2", kEndedEarly}},
      {"chunks that differ elsewhere, one that gives more than text, an escaped text",
       "data: {\"id\":\"c1\",\"choices\":[{\"delta\":{\"content\":\"one\"}}]}\n"
       "data: {\"id\":\"c1\",\"choices\":[{\"delta\":{\"content\":\"two\"}}]}\n"
       "data: {\"id\":\"c2\",\"choices\":[{\"delta\":{\"content\":\"c2\"}}]}\n"
       "data: {\"id\":\"c2\",\"choices\":[{\"delta\":{\"content\":\"three\"}}]}\n"
       "data: {\"id\":\"c2\",\"choices\":[{\"delta\":{\"content\":\"four\"}}]}\n"
       "data: {\"id\":\"c2\",\"choices\":[{\"delta\":{\"reasoning_content\":\"hm\"}}]}\n"
       "data: {\"id\":\"c2\",\"choices\":[{\"delta\":{\"content\":\"\\u00e9\"}}]}\n"
       "data: {\"id\":\"c2\",\"choices\":[{\"delta\":{\"content\":\"five\"},\"finish_reason\":\"stop\"}]}\n"
       "data: {\"id\":\"c2\",\"choices\":[{\"delta\":{\"content\":\"six\"}}]}\n"
       "data: [DONE]\n",
       {"message_start", "content_block_delta #0 text=one", "content_block_delta #0 text=two",
        "content_block_delta #0 text=c2", "content_block_delta #0 text=three", "content_block_delta #0 text=four",
        "content_block_delta #0 thinking=hm", "content_block_delta #0 text=\xC3\xA9", "content_block_delta #0 text=five",
        "message_delta stop=end_turn", "content_block_delta #0 text=six", "message_stop"}},
      {"null counts before the last chunk are absent counts (Databricks)",
       "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}],\"usage\":{\"prompt_tokens\":9,\"completion_tokens\":null,"
       "\"total_tokens\":null}}\n"
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}],\"usage\":{\"prompt_tokens\":9,"
       "\"completion_tokens\":3,\"total_tokens\":12}}\n",
       {"message_start", "content_block_delta #0 text=a", "message_delta usage=9/0/0/0", "message_delta stop=end_turn",
        "message_delta usage=9/3/0/0"}},
      {"a refusal is text, and the stop a content-filter stop",
       "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":null,\"refusal\":\"\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"refusal\":\"I can't\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"refusal\":\" help.\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n",
       {"message_start", "content_block_delta #0 text=I can't", "content_block_delta #0 text= help.",
        "message_delta stop=content_filter"}},
      {"reasoning details are the reasoning, each carrying the rest of its detail",
       "data: {\"choices\":[{\"delta\":{\"reasoning\":\"Let\",\"reasoning_details\":[{\"type\":\"reasoning.text\","
       "\"text\":\"Let\",\"format\":\"anthropic-claude-v1\",\"index\":0}]}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"reasoning\":\" me\",\"reasoning_details\":[{\"type\":\"reasoning.text\","
       "\"text\":\" me\",\"signature\":\"sig\",\"format\":\"anthropic-claude-v1\",\"index\":0}]}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"reasoning_details\":[{\"type\":\"reasoning.encrypted\",\"data\":\"ZW5j\","
       "\"id\":\"r1\",\"format\":\"google-gemini-v1\",\"index\":1}]}}]}\n",
       {"message_start",
        R"(content_block_delta #0 thinking=Let signature={"format":"anthropic-claude-v1","index":0,"type":"reasoning.text"})",
        R"(content_block_delta #0 thinking= me signature={"format":"anthropic-claude-v1","index":0,"signature":"sig","type":"reasoning.text"})",
        R"(content_block_delta #0 thinking= (redacted) signature={"data":"ZW5j","format":"google-gemini-v1","id":"r1","index":1,"type":"reasoning.encrypted"})", kEndedEarly}},
  };
  // `c.name` labels the failures, since all cases share the same assertions inside `expect_items`.
  for (const Case& c : cases) expect_items(c.name, c.body, c.items);
}

// An error names its kind the same in a reply (here with a status that says no more than 400)
// and as a stream's event, where the generic class of a bad request ranks below the body's
// own names wherever it stands.
TEST(OpenAIStream, TheServicesErrorNamesRankAsInAReply) {
  struct Case {
    // Serves both as the body of a reply and as the payload of a data line, so it has to stay on
    // one line: a line feed inside it would end the data line early.
    const char* body;
    Error expected;
  };
  // The first two cases swap which of "type" and "code" holds the generic name, so that neither
  // member can win by its place alone. In the fourth both are generic and the error stays an
  // invalid request. In the last the telling name stands outside the error object, in
  // "error_type".
  const Case cases[] = {
      {R"({"error":{"message":"m","type":"authentication_error","code":"invalid_request_error"}})",
       Error::authentication("m")},
      {R"({"error":{"message":"m","code":"invalid_request_error","type":"rate_limit_error"}})", Error::rate_limited("m")},
      {R"({"error":{"message":"m","type":"invalid_request_error","code":"context_length_exceeded"}})",
       Error::context_length_exceeded("m")},
      {R"({"error":{"message":"m","code":"invalid_request_error","type":"invalid_request_error"}})",
       Error::invalid_request("m")},
      {R"({"error":{"message":"m","code":"invalid_request_error"},"error_type":"not_found_error"})",
       Error::model_not_found("m")},
  };
  for (const Case& c : cases) {
    // EXPECT rather than ASSERT, so that the stream half below still runs for a body whose reply
    // half fails.
    EXPECT_EQ(openai_family::compatible_service_error(http::ResponseHead{400, "", {}}, c.body), c.expected) << c.body;
    // Built with `service_error_name`, where the other tests here pass `openai_error_table`. A new
    // decoder for each case is needed because an error item stops the one that gave it.
    Decoder decoder(&openai_family::service_error_name);
    CompletionStream::ItemQueue items;
    // The line feed completes the line, so the error is decoded in this call and not left for
    // `finish`.
    decoder.feed("data: " + std::string(c.body) + "\n", items);
    decoder.finish(items);
    // Exactly one item also shows that `finish` adds no ended-early error after the service's own.
    // It has to be an ASSERT, since `front` below needs an item to read; unlike in `expect_items`,
    // a failure here leaves the whole test and skips the remaining cases.
    ASSERT_EQ(items.size(), 1u) << c.body;
    EXPECT_EQ(items.front().error(), c.expected) << c.body;
  }
}

// Once an error item is out, neither more input nor the end of the body may add another item.
TEST(OpenAIStream, NothingAfterAnErrorItem) {
  Decoder decoder(&openai_error_table);
  CompletionStream::ItemQueue items;
  // The error has neither type nor code, so nothing names its kind and it becomes a plain stream
  // error with the message "m".
  decoder.feed("data: {\"error\":{\"message\":\"m\"}}\n", items);
  // A separate call, so the stop has to last from one `feed` to the next. On a running decoder
  // this line would give a "message_stop" item.
  decoder.feed("data: [DONE]\n", items);
  decoder.finish(items);
  // Covers the last two calls together: an item from the end marker or from `finish` would make
  // the count 2 or more.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items.front().error(), Error::stream("m"));
  // Lets the caller see that the decoder takes no more input, without looking through the items
  // for an error.
  EXPECT_TRUE(decoder.stopped());
}
