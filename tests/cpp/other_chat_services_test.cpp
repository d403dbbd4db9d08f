// The other chat services: stream decoders whatever the network's pieces, request bodies, URL
// forms, error mappings, and the shared token exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "client_log_capture.hpp"
#include "framing_pieces.hpp"
#include "providers/chat/ai21.hpp"
#include "providers/chat/alibaba.hpp"
#include "providers/chat/baidu.hpp"
#include "providers/chat/cohere.hpp"
#include "providers/chat/datarobot.hpp"
#include "providers/chat/maritaca.hpp"
#include "providers/chat/watsonx.hpp"
#include "runtime/runtime.hpp"

using namespace vantor;
using Item = CompletionStream::Item;
using Json = nlohmann::json;

namespace {

std::string describe(const Item& item) {
  if (!item.ok()) return "error " + item.error().to_string();
  const StreamChunk& chunk = item.value();
  std::string text(to_string(chunk.event_type));
  if (chunk.index) text += " #" + std::to_string(*chunk.index);
  if (chunk.delta) {
    if (auto t = chunk.delta->text()) text += " text=" + std::string(*t);
    if (const auto* tool = chunk.delta->get_if<ContentDelta::ToolUse>()) {
      text += " tool " + tool->name.value_or("-") + " " + tool->input_json_delta.value_or("-");
    }
  }
  if (chunk.stop_reason) text += " stop=" + std::string(to_string(*chunk.stop_reason));
  if (chunk.usage) text += " usage=" + std::to_string(chunk.usage->input_tokens) + "/" + std::to_string(chunk.usage->output_tokens);
  return text;
}

template <class Decoder>
std::vector<std::string> decode(const std::vector<std::string_view>& pieces) {
  Decoder decoder;
  CompletionStream::ItemQueue items;
  for (std::string_view piece : pieces) decoder.feed(piece, items);
  decoder.finish(items);
  std::vector<std::string> seen;
  for (const Item& item : items) seen.push_back(describe(item));
  return seen;
}

struct StreamCase {
  const char* name;
  std::string body;
  std::vector<std::string> items;
};

template <class Decoder>
void expect_streams(const std::vector<StreamCase>& cases) {
  for (const StreamCase& c : cases) {
    for (const vantor::testing::Pieces& split : vantor::testing::all_splits(c.body)) {
      ASSERT_EQ(decode<Decoder>(split.pieces), c.items) << c.name << " (" << split.how << ")";
    }
  }
}

}  // namespace

TEST(CohereStream, EventsWhateverThePieces) {
  expect_streams<CohereStreamDecoder>({
      {"text, a tool call, the end with usage; a last line without line feed",
       "{\"event_type\":\"stream-start\"}\r\n{\"event_type\":\"stream-start\"}\n\n"
       "{\"event_type\":\"text-generation\",\"text\":\"h\xC3\xA9\"}\n"
       "{\"event_type\":\"tool-calls-generation\",\"tool_calls\":[{\"name\":\"f\",\"parameters\":{\"b\":1}}]}\n"
       "{\"event_type\":\"citation-generation\"}\n"
       "{\"event_type\":\"stream-end\",\"finish_reason\":\"ERROR_TOXIC\",\"response\":{\"text\":\"x\","
       "\"meta\":{\"tokens\":{\"input_tokens\":3,\"output_tokens\":4}}}}",
       {"message_start", "content_block_delta #0 text=h\xC3\xA9", "content_block_delta #1 tool f {\"b\":1}",
        "message_delta stop=content_filter usage=3/4", "message_stop"}},
      {"a line that does not read ends the stream",
       "{\"event_type\":\"stream-start\"}\nnot json\n{\"event_type\":\"text-generation\",\"text\":\"a\"}\n",
       {"message_start", "error JSON error: expected ident at line 1 column 2"}},
      {"no stream-end: cut short",
       "{\"event_type\":\"text-generation\",\"text\":\"a\"}\n",
       {"content_block_delta #0 text=a", "error Stream error: The stream ended before its stream-end event"}},
      {"stream-end without response nor reason",
       "{\"event_type\":\"stream-end\"}\n", {"message_delta", "message_stop"}},
      {"counts from the tokens, else the billed units",
       "{\"event_type\":\"stream-end\",\"finish_reason\":\"MAX_TOKENS\",\"response\":{\"text\":\"x\",\"meta\":"
       "{\"billed_units\":{\"input_tokens\":6,\"output_tokens\":9},\"tokens\":{\"output_tokens\":2}}}}\n",
       {"message_delta stop=max_tokens usage=6/2", "message_stop"}},
      {"a stream-end whose response does not read still ends the stream",
       "{\"event_type\":\"stream-end\",\"finish_reason\":\"TOOL_CALL\",\"response\":{\"meta\":{}}}\n",
       {"message_delta stop=tool_use", "message_stop"}},
  });
}

TEST(MaritacaStream, LinesWhateverThePieces) {
  expect_streams<MaritacaStreamDecoder>({
      {"data lines, bare JSON, [DONE] and noise",
       "data: {\"text\": \"Ol\"}\n\nevent: x\n: keep-alive\ndata: {\"text\": \"\xC3\xA1\"}\r\n"
       "data: [DONE]\n{\"text\": \"!\"}",
       {"content_block_start #0", "content_block_delta #0 text=Ol", "content_block_delta #0 text=\xC3\xA1",
        "content_block_delta #0 text=!", "message_stop stop=end_turn"}},
      {"an empty body is no stream", "",
       {"error JSON error: The reply to a stream request is not an event stream: its body was empty"}},
      {"a JSON reply is no stream", "{\"answer\": \"Ol\xC3\xA1\"}\n",
       {"error JSON error: The reply to a stream request is not an event stream: its body began \"{\"answer\": \"Ol\xC3\xA1\"}\""}},
      {"a line that does not read ends the stream", "data: {\"text\": \"Ol\"}\ndata:{\"text\":\"no\"}\ndata: {\"text\": \"!\"}\n",
       {"content_block_start #0", "content_block_delta #0 text=Ol", "error JSON error: expected value at line 1 column 1"}},
  });
}

TEST(WatsonxStream, TextIsOneBlockEndedByItsStopReasonWhateverThePieces) {
  expect_streams<WatsonxStreamDecoder>({
      {"pieces of one text, the closing event's reason and counts, a last line without line feed",
       "id: 1\nevent: message\ndata: {\"results\":[{\"generated_text\":\"Hel\",\"generated_token_count\":1,"
       "\"input_token_count\":4,\"stop_reason\":\"not_finished\"}]}\n\n"
       "data: {\"results\":[{\"generated_text\":\"\"},{\"generated_text\":\"lo\"}]}\n"
       "data: {\"results\":[{\"generated_text\":\"!\",\"generated_token_count\":3,\"stop_reason\":\"stop_sequence\"}]}",
       {"content_block_delta #0 text=Hel", "content_block_delta #0 text=lo", "content_block_delta #0 text=!",
        "message_delta stop=stop_sequence usage=4/3", "message_stop"}},
      {"the input count is the first event's, later events carry 0",
       "data: {\"results\":[{\"generated_text\":\"a\",\"generated_token_count\":1,\"input_token_count\":23,"
       "\"stop_reason\":\"not_finished\"}]}\n"
       "data: {\"results\":[{\"generated_text\":\"b\",\"generated_token_count\":12,\"input_token_count\":0,"
       "\"stop_reason\":\"eos_token\"}]}\n",
       {"content_block_delta #0 text=a", "content_block_delta #0 text=b", "message_delta stop=end_turn usage=23/12",
        "message_stop"}},
      {"[DONE] after the closing event ends it, and nothing follows",
       "data: {\"results\":[{\"generated_text\":\"a\",\"stop_reason\":\"max_tokens\"},{\"generated_text\":\"x\"}]}\n"
       "data: {\"results\":[{\"generated_text\":\"late\"}]}\ndata: [DONE]\n"
       "data: {\"results\":[{\"generated_text\":\"later\",\"stop_reason\":\"eos_token\"}]}\n",
       {"content_block_delta #0 text=a", "message_delta stop=max_tokens usage=0/0", "message_stop"}},
      {"[DONE] before the closing event is a cut",
       "data: {\"results\":[{\"generated_text\":\"a\"}]}\ndata: [DONE]\n"
       "data: {\"results\":[{\"generated_text\":\"b\",\"stop_reason\":\"eos_token\"}]}\n",
       {"content_block_delta #0 text=a", "error Stream error: The stream ended before its closing event"}},
      {"data:[DONE] alone is a cut", "data:[DONE]",
       {"error Stream error: The stream ended before its closing event"}},
      {"cut before the closing event",
       "data: {\"results\":[{\"generated_text\":\"a\",\"stop_reason\":\"not_finished\"}]}\n",
       {"content_block_delta #0 text=a", "error Stream error: The stream ended before its closing event"}},
      {"a data line that does not read ends the stream",
       "data: {\"results\":[{\"generated_text\":\"a\"}]}\ndata: nope\ndata: {\"results\":[{\"generated_text\":\"b\"}]}\n",
       {"content_block_delta #0 text=a", "error JSON error: expected ident at line 1 column 2"}},
      {"an error event", "event: error\ndata: {\"errors\":[{\"code\":\"x\",\"message\":\"quota\"}]}\n"
       "data: {\"results\":[{\"generated_text\":\"late\"}]}\n",
       {"error Stream error: quota"}},
  });
}

TEST(WatsonxProvider, StopReasons) {
  const std::pair<std::string_view, std::optional<StopReason>> cases[] = {
      {"not_finished", std::nullopt},          {"max_tokens", StopReason::MaxTokens},
      {"token_limit", StopReason::MaxTokens},  {"stop_sequence", StopReason::StopSequence},
      {"eos_token", StopReason::EndTurn},      {"time_limit", StopReason::EndTurn},
  };
  for (const auto& [text, reason] : cases) EXPECT_EQ(WatsonxProvider::stop_reason_from(text), reason) << text;
}

// A call that asks for thinking goes as a stream and is read whole.
TEST(AlibabaProvider, AStreamedReplyReadWholeIsOneAnswer) {
  const std::string events =
      "id:1\nevent:result\n:HTTP_STATUS/200\ndata:{\"output\":{\"choices\":[{\"message\":{\"content\":\"\","
      "\"reasoning_content\":\"hm\"},\"finish_reason\":\"null\"}]},\"usage\":{\"input_tokens\":2,\"output_tokens\":1}}\n\n"
      "data:{\"output\":{\"choices\":[{\"message\":{\"content\":\"h\xC3\xA9\"},\"finish_reason\":\"null\"}]}}\n\n"
      "data:{\"output\":{\"choices\":[{\"message\":{\"content\":\"!\"},\"finish_reason\":\"length\"}]},"
      "\"usage\":{\"input_tokens\":2,\"output_tokens\":5}}";
  Result<CompletionResponse> whole = AlibabaProvider::decode_streamed_response(events, "qwen3-32b");
  ASSERT_TRUE(whole.ok()) << whole.error().to_string();
  EXPECT_EQ(whole->content, (std::vector<ContentBlock>{ContentBlock::thinking("hm"), ContentBlock::text("h\xC3\xA9!")}));
  EXPECT_EQ(whole->stop_reason, StopReason::MaxTokens);
  EXPECT_EQ(whole->usage, (Usage{2, 5, 0, 0}));
  EXPECT_EQ(whole->model, "qwen3-32b");

  const std::string cut = events.substr(0, events.rfind("data:"));
  EXPECT_EQ(AlibabaProvider::decode_streamed_response(cut, "m").error(),
            Error::json("The Alibaba stream ended before its last event"));
  EXPECT_EQ(AlibabaProvider::decode_streamed_response("data:{\"code\":\"Throttling\",\"message\":\"slow\"}\n", "m").error(),
            Error::other("Alibaba API error Throttling: slow"));
}

TEST(AlibabaStream, IncrementalEventsWhateverThePieces) {
  expect_streams<AlibabaStreamDecoder>({
      {"reasoning, text, the finish with its counts; data lines without a blank",
       "id:1\nevent:result\n:HTTP_STATUS/200\ndata:{\"output\":{\"choices\":[{\"message\":{\"content\":\"\","
       "\"reasoning_content\":\"hm\"},\"finish_reason\":\"null\"}]},\"usage\":{\"input_tokens\":2,\"output_tokens\":1}}\n\n"
       "data:{\"output\":{\"choices\":[{\"message\":{\"content\":\"h\xC3\xA9\"},\"finish_reason\":\"null\"}]}}\n\n"
       "data:{\"output\":{\"choices\":[{\"message\":{\"content\":\"\"},\"finish_reason\":\"length\"}]},"
       "\"usage\":{\"input_tokens\":2,\"output_tokens\":5}}",
       {"message_start", "content_block_delta #0", "content_block_delta #0 text=h\xC3\xA9",
        "message_delta stop=max_tokens usage=2/5", "message_stop"}},
      {"the text form", "data: {\"output\":{\"text\":\"a\",\"finish_reason\":\"stop\"}}\n",
       {"message_start", "content_block_delta #0 text=a", "message_delta stop=end_turn usage=0/0", "message_stop"}},
      {"cut before the finish", "data: {\"output\":{\"text\":\"a\",\"finish_reason\":\"null\"}}\n",
       {"message_start", "content_block_delta #0 text=a",
        "error Stream error: The stream ended before its last event"}},
      {"an error event", "event:error\ndata:{\"code\":\"Throttling\",\"message\":\"slow\"}\n",
       {"error Stream error: Alibaba API error Throttling: slow"}},
  });
}

TEST(BaiduStream, EventsWhateverThePieces) {
  expect_streams<BaiduStreamDecoder>({
      {"pieces of text, the last event's reason and counts",
       "data: {\"sentence_id\":0,\"is_end\":false,\"result\":\"N\xC3\xAD\"}\n\n"
       "data: {\"sentence_id\":1,\"is_end\":true,\"result\":\"!\",\"finish_reason\":\"normal\","
       "\"usage\":{\"prompt_tokens\":3,\"completion_tokens\":2}}",
       {"message_start", "content_block_delta #0 text=N\xC3\xAD", "content_block_delta #0 text=!",
        "message_delta stop=end_turn usage=3/2", "message_stop"}},
      {"a refusal in place of the events", "{\"error_code\":17,\"error_msg\":\"daily limit\"}",
       {"error Rate limit exceeded: Baidu API error 17: daily limit"}},
      {"cut before the last event", "data: {\"is_end\":false,\"result\":\"a\"}\n",
       {"message_start", "content_block_delta #0 text=a", "error Stream error: The stream ended before its last event"}},
  });
}

TEST(CohereRequest, ConversationFolding) {
  CompletionRequest folded("command-r", {Message::system("s"), Message::user("a"), Message::assistant("b"),
                                         Message::user("c")});
  CompletionRequest only_assistant("command-r", {Message::assistant("b")});
  only_assistant.temperature = 0.7F;
  only_assistant.stop_sequences = std::vector<std::string>{"x"};
  CompletionRequest tools("m", {Message::user_with_content({ContentBlock::tool_result("gone", "plain", true)})});
  // A list of types reads as "string"; a "required" that is not a list requires nothing.
  Json listed_types = Json::parse(R"({"properties":{"p":{"type":["string","null"]}},"required":"p"})");
  tools.tools = std::vector<ToolDefinition>{{"f", "", listed_types}, {"g", "d", Json{{"type", "object"}}}};
  // A result that reads as an object goes as that object; one nested deeper than the JSON reader
  // takes goes as its text (it once took the process down).
  constexpr int kLevels = 100'000;
  std::string deep_text, deep_escaped;
  for (int i = 0; i < kLevels; ++i) {
    deep_text += R"({"a":)";
    deep_escaped += R"({\"a\":)";
  }
  deep_text += "1" + std::string(kLevels, '}');
  deep_escaped += "1" + std::string(kLevels, '}');
  CompletionRequest results("m", {Message::user_with_content({ContentBlock::tool_result("x", R"({"sky":"clear"})"),
                                                              ContentBlock::tool_result("y", deep_text)})});
  struct Case {
    const char* name;
    const CompletionRequest& request;
    bool streaming;
    std::string body;
  };
  const Case cases[] = {
      {"latest user message out of the history", folded, false,
       R"({"model":"command-r","message":"c","chat_history":[{"role":"SYSTEM","message":"s"},)"
       R"({"role":"USER","message":"a"},{"role":"CHATBOT","message":"b"}],"stream":false})"},
      {"no user message", only_assistant, true,
       R"({"model":"command-r","message":"","chat_history":[{"role":"CHATBOT","message":"b"}],"temperature":0.7,)"
       R"("stop_sequences":["x"],"stream":true})"},
      {"tools and an error result whose call is unknown", tools, false,
       R"({"model":"m","message":"","stream":false,"tools":[{"name":"f","description":"","parameter_definitions":)"
       R"({"p":{"type":"string","required":false}}},{"name":"g","description":"d","parameter_definitions":{}}],)"
       R"("tool_results":[{"call":{"name":"","parameters":{}},"outputs":[{"error":"plain"}]}]})"},
      {"a result object, and one too deep to read", results, false,
       R"({"model":"m","message":"","stream":false,"tool_results":[{"call":{"name":"","parameters":{}},)"
       R"("outputs":[{"sky":"clear"}]},{"call":{"name":"","parameters":{}},"outputs":[{"result":")" +
           deep_escaped + R"("}]}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(CohereProvider::request_body(c.request, c.streaming), c.body) << c.name;
}

// Command A Reasoning thinks unasked; its `thinking` {type, token_budget} is Chat V2's, which the
// v1 chat route does not take: thinking asked is said to be left out, not dropped in silence.
TEST(CohereRequest, ThinkingTheRouteCannotTakeIsSaid) {
  CompletionRequest request("command-a-reasoning-08-2025", {Message::user("a")});
  request.with_thinking_config(ThinkingConfig::disabled());
  test_support::CapturedLog log;
  EXPECT_EQ(CohereProvider::request_body(request, false),
            R"({"model":"command-a-reasoning-08-2025","message":"a","stream":false})");
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN thinking settings left out: the v1 chat API takes none (Chat V2 does) "
                             "provider=cohere model=command-a-reasoning-08-2025"}));
}

TEST(CohereProvider, EmbedUrlReplacesOnlyTheLastSegment) {
  struct Case {
    std::optional<std::string> base_url;
    const char* embed_url;
  };
  const Case cases[] = {
      {std::nullopt, "https://api.cohere.com/v1/embed"},
      {"https://chat.example.com/chat/v1/chat", "https://chat.example.com/chat/v1/embed"},
      {"https://proxy.example.com/cohere/v1/chat?tenant=a", "https://proxy.example.com/cohere/v1/embed?tenant=a"},
      {"https://proxy.example.com", "https://proxy.example.com/embed"},
  };
  for (const Case& c : cases) {
    ProviderConfig config;
    config.api_key = "k";
    config.base_url = c.base_url;
    auto provider = CohereProvider::create(config);
    ASSERT_TRUE(provider.ok());
    EXPECT_EQ((*provider)->embed_url(), c.embed_url) << c.base_url.value_or("default");
  }
}

// The access token is added by the engine's query-token authoriser (tested with the engine).
TEST(BaiduProvider, ChatUrlNamesTheEndpoint) {
  EXPECT_EQ(BaiduProvider::chat_url("ERNIE-Bot"),
            "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions");
  EXPECT_EQ(BaiduProvider::chat_url("ERNIE-Bot-4"),
            "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/completions_pro");
  EXPECT_EQ(BaiduProvider::chat_url("ERNIE-4.0-Turbo-8K"),
            "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/ernie-4.0-turbo-8k");
  EXPECT_EQ(BaiduProvider::chat_url(BaiduProvider::effective_model("")),
            "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/ernie-4.0-turbo-8k");
  EXPECT_EQ(BaiduProvider::chat_url("my/../endpoint"),
            "https://aip.baidubce.com/rpc/2.0/ai_custom/v1/wenxinworkshop/chat/my%2F..%2Fendpoint");
}

// ---- error mappings

namespace {

using Mapper = Error (*)(const http::ResponseHead&, std::string_view);

struct ErrorCase {
  const char* name;
  Mapper map;
  std::uint16_t status;
  std::string body;
  std::string shown;  // the error's display text
  bool retry_after = false;
};

}  // namespace

TEST(OtherChatServices, ErrorRepliesByBodyThenStatus) {
  const ErrorCase cases[] = {
      {"cohere 400", &CohereProvider::map_error_response, 400, R"({"message":"bad"})", "Invalid request: bad"},
      {"cohere 403 by status", &CohereProvider::map_error_response, 403, R"({"message":"no"})",
       "Authentication error: no"},
      {"cohere 429 waits", &CohereProvider::map_error_response, 429, R"({"message":"slow"})",
       "Rate limit exceeded: slow. Retry after 3s.", true},
      {"cohere unreadable 401", &CohereProvider::map_error_response, 401, "oops", "Authentication error: Unknown error"},
      {"cohere unreadable 422", &CohereProvider::map_error_response, 422, "{}", "Server error (422): Unknown error"},
      {"ai21 detail", &AI21Provider::map_error_response, 404, R"({"detail":"no such model"})",
       "Model not found: no such model"},
      {"ai21 detail list", &AI21Provider::map_error_response, 422, R"({"detail":[{"msg":"x"}]})",
       "Invalid request: x"},
      {"maritaca by status", &MaritacaProvider::map_error_response, 404, "gone",
       "Server error (404): Maritaca API error 404 Not Found: gone"},
      {"maritaca 401", &MaritacaProvider::map_error_response, 401, "k?", "Authentication error: Maritaca API error 401 Unauthorized: k?"},
      {"alibaba 403", &AlibabaProvider::map_error_response, 403, "b", "Authentication error: Alibaba authentication failed: b"},
      {"alibaba 503", &AlibabaProvider::map_error_response, 503, "b", "Server error (503): b"},
      {"alibaba 404", &AlibabaProvider::map_error_response, 404, "b", "Alibaba error (404 Not Found): b"},
      {"baidu 429", &BaiduProvider::map_error_response, 429, "b", "Rate limit exceeded: Baidu rate limited. Retry after 3s.",
       true},
      {"baidu 400", &BaiduProvider::map_error_response, 400, "b", "Baidu error (400 Bad Request): b"},
      {"watsonx errors list", &WatsonxProvider::map_error_response, 404, R"({"errors":[]})", "Model not found: Unknown error"},
      {"watsonx 400", &WatsonxProvider::map_error_response, 400, R"({"errors":[{"code":"x","message":"m"}]})", "m"},
      {"watsonx unreadable", &WatsonxProvider::map_error_response, 401, "nope",
       "Authentication error: HTTP 401 Unauthorized: nope"},
      {"iam refuses the key", &WatsonxProvider::map_iam_error, 400, R"({"errorCode":"BXNIM0415E","errorMessage":"bad key"})",
       "Authentication error: IBM Cloud IAM token exchange failed: bad key"},
      {"datarobot error then message", &DataRobotProvider::map_error_response, 429, R"({"error":"E","message":"M"})",
       "Rate limit exceeded: E. Retry after 3s.", true},
      {"datarobot message", &DataRobotProvider::map_error_response, 400, R"({"message":"M"})", "M"},
      {"datarobot unreadable", &DataRobotProvider::map_error_response, 502, R"({"error":{}})",
       R"(Server error (502): HTTP 502 Bad Gateway: {"error":{}})"},
  };
  for (const ErrorCase& c : cases) {
    http::HttpHeaders headers;
    headers.set("retry-after", "3");
    Error error = c.map(http::ResponseHead(c.status, "", headers), c.body);
    EXPECT_EQ(error.to_string(), c.shown) << c.name;
    EXPECT_EQ(error.retry_after().has_value(), c.retry_after) << c.name;
  }
}

TEST(BaiduProvider, RepliesWithStatus200ByErrorCode) {
  struct Case {
    const char* body;
    std::optional<ErrorKind> kind;  // none: a response
    const char* text;               // the error's message, or the answer
  };
  const Case cases[] = {
      {R"({"error_code":110,"error_msg":"Access token invalid"})", ErrorKind::Authentication,
       "Baidu API error 110: Access token invalid"},
      {R"({"error_code":18})", ErrorKind::RateLimited, "Baidu API error 18: Unknown error"},
      {R"({"error_code":336003,"error_msg":"bad"})", ErrorKind::InvalidRequest, "Baidu API error 336003: bad"},
      {R"({"error_code":0,"result":"ok"})", std::nullopt, "ok"},
      {R"({})", ErrorKind::Json, "The Baidu reply holds no answer (no result)"},
      {R"({"result":{"response":"x"}})", ErrorKind::Json, nullptr},
  };
  for (const Case& c : cases) {
    Result<CompletionResponse> reply = BaiduProvider::decode_response(c.body, "ERNIE-Bot");
    if (!c.kind) {
      ASSERT_TRUE(reply.ok()) << c.body;
      EXPECT_EQ(reply->content.front().text_value(), c.text);
      continue;
    }
    ASSERT_FALSE(reply.ok()) << c.body;
    EXPECT_EQ(reply.error().kind(), *c.kind) << c.body;
    if (c.text) EXPECT_EQ(reply.error().message(), c.text) << c.body;
  }
}

// ---- request bodies and URL forms

TEST(OtherChatServices, RequestBodies) {
  CompletionRequest request("m", {Message::system("S"), Message::user_with_content(
                                      {ContentBlock::text("a"), ContentBlock::image_url("https://x/i.png"),
                                       ContentBlock::text_cached("b")}),
                                  Message::assistant_with_content({ContentBlock::thinking("t")})});
  request.system = "P";
  request.max_tokens = 9;
  request.temperature = 0.5F;
  EXPECT_EQ(AlibabaProvider::request_body(request, false),
            R"({"model":"m","input":{"messages":[{"role":"system","content":"P"},{"role":"system","content":"S"},)"
            R"({"role":"user","content":"ab"}]},"parameters":{"temperature":0.5,"max_tokens":9,)"
            R"("result_format":"message","enable_thinking":false}})");
  EXPECT_EQ(BaiduProvider::request_body(request, false),
            R"({"messages":[{"role":"user","content":"ab"}],"system":"P\n\nS","temperature":0.5,"max_output_tokens":9})");
  EXPECT_EQ(MaritacaProvider::request_body(request, true),
            R"({"model":"m","messages":[{"role":"user","content":"[System]: P"},)"
            R"({"role":"assistant","content":"Understood. I will follow these instructions."},)"
            R"({"role":"user","content":"[System]: S"},{"role":"assistant","content":"Understood."},)"
            R"({"role":"user","content":"ab"},{"role":"assistant","content":""}],"do_sample":true,"max_tokens":9,)"
            R"("temperature":0.5,"stream":true})");
  EXPECT_EQ(WatsonxProvider::request_body(request, "p"),
            R"({"model_id":"m","input":"<|system|>\nP\n<|system|>\nS\n<|user|>\nab\n<|assistant|>\n\n<|assistant|>\n",)"
            R"("project_id":"p","parameters":{"max_new_tokens":9,"temperature":0.5,"decoding_method":"sample"}})");
  EXPECT_EQ(AI21Provider::request_body(request, true),
            R"({"model":"m","messages":[{"role":"system","content":"P"},{"role":"system","content":"S"},)"
            R"({"role":"user","content":[{"type":"text","text":"a"},{"type":"text","text":"b"}]},{"role":"assistant"}],)"
            R"("max_tokens":9,"temperature":0.5,"stream":true})");
}

TEST(OtherChatServices, UrlForms) {
  auto datarobot = [](std::optional<std::string> base) {
    ProviderConfig config;
    config.base_url = std::move(base);
    return (*DataRobotProvider::create(config))->chat_url();
  };
  EXPECT_EQ(datarobot(std::nullopt), "https://app.datarobot.com/api/v2/genai/llmgw/chat/completions");
  EXPECT_EQ(datarobot("https://app.eu.datarobot.com/api/v2/deployments/abc/"),
            "https://app.eu.datarobot.com/api/v2/deployments/abc/chat/completions");
  EXPECT_EQ(datarobot("https://dr.example/api/v2/deployments/abc/chat/completions"),
            "https://dr.example/api/v2/deployments/abc/chat/completions");

  ProviderConfig config;
  config.api_key = "k";
  EXPECT_EQ((*WatsonxProvider::create(config, "p"))->generation_url(true),
            "https://us-south.ml.cloud.ibm.com/ml/v1/text/generation_stream?version=2024-05-31");
  config.base_url = "https://eu-de.ml.cloud.ibm.com/";
  EXPECT_EQ((*WatsonxProvider::create(config, "p"))->generation_url(false),
            "https://eu-de.ml.cloud.ibm.com/ml/v1/text/generation?version=2024-05-31");
  config.base_url = "file:///etc/passwd";
  EXPECT_FALSE(WatsonxProvider::create(config, "p").ok());
}

TEST(OtherChatServices, DataRobotEstimatesTokensFromTextBytes) {
  TokenCountRequest request("m", {Message::user("1234567"), Message::user_with_content(
                                      {ContentBlock::text("12345"), ContentBlock::image_url("u"),
                                       ContentBlock::text_cached("12345")})},
                            std::string(100, 's'));
  EXPECT_EQ(DataRobotProvider::estimate_token_count(request), 4U);
  EXPECT_EQ(DataRobotProvider::estimate_token_count(TokenCountRequest("m", {})), 0U);
}

TEST(AlibabaProvider, ThinkingAndTheStreamSwitchByteForByte) {
  CompletionRequest plain("qwen3-8b", {Message::user("Hi")});
  CompletionRequest thinking = plain;
  thinking.with_thinking(2048);
  CompletionRequest not_thinking = plain;
  not_thinking.without_thinking();
  struct Case {
    const char* name;
    const CompletionRequest& request;
    bool streaming;
    const char* parameters;
  };
  const Case cases[] = {
      {"a call asks thinking models not to think", plain, false, R"({"result_format":"message","enable_thinking":false})"},
      {"a stream leaves it to the model", plain, true, R"({"result_format":"message","incremental_output":true})"},
      {"thinking asked for, with its budget", thinking, true,
       R"({"result_format":"message","enable_thinking":true,"thinking_budget":2048,"incremental_output":true})"},
      {"thinking turned off", not_thinking, true,
       R"({"result_format":"message","enable_thinking":false,"incremental_output":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AlibabaProvider::request_body(c.request, c.streaming),
              std::string(R"({"model":"qwen3-8b","input":{"messages":[{"role":"user","content":"Hi"}]},"parameters":)") +
                  c.parameters + "}")
        << c.name;
  }
}

TEST(AlibabaProvider, TheRegionChoosesTheHost) {
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {std::nullopt, "https://dashscope.aliyuncs.com"},  {"cn-beijing", "https://dashscope.aliyuncs.com"},
      {"singapore", "https://dashscope-intl.aliyuncs.com"}, {"ap-southeast-1", "https://dashscope-intl.aliyuncs.com"},
      {"US", "https://dashscope-us.aliyuncs.com"},        {"us-east-1", "https://dashscope-us.aliyuncs.com"},
  };
  for (const auto& [region, host] : cases) {
    auto provider = AlibabaProvider::create("k", region);
    ASSERT_TRUE(provider.ok()) << region.value_or("default");
    EXPECT_EQ((*provider)->chat_url(), std::string(host) + "/api/v1/services/aigc/text-generation/generation");
  }
  for (const char* region : {"mars", "", "dashscope.aliyuncs.com/x"}) {
    EXPECT_EQ(AlibabaProvider::create("k", std::string(region)).error().kind(), ErrorKind::Configuration) << region;
  }
}
