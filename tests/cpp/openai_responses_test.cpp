// OpenAI's Responses API: which requests take it, their bodies byte for byte, live-shaped replies
// and streams, and reasoning carried from one turn to the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/chat/azure.hpp"
#include "providers/chat/openai.hpp"
#include "providers/chat/openai_responses.hpp"
#include "providers/chat/openai_responses_stream.hpp"
#include "client_log_capture.hpp"
#include "stream_items.hpp"
#include "planned_support.hpp"

using namespace vantor;
using Json = nlohmann::json;

namespace {

CompletionRequest hello(std::string model) { return CompletionRequest(std::move(model), {Message::user("Hi")}); }

ToolDefinition weather_tool() {
  return {"get_weather", "Look up the weather", Json{{"type", "object"}, {"properties", Json::object()}}};
}

constexpr std::string_view kTool =
    R"("tools":[{"type":"function","name":"get_weather","description":"Look up the weather","parameters":{"properties":{},"type":"object"},"strict":false}])";
constexpr std::string_view kStateless = R"("store":false,"include":["reasoning.encrypted_content"])";

// A reply as the service sends it: a reasoning item with its encrypted content, then a call.
constexpr std::string_view kToolCallReply = R"({
  "id": "resp_0a1b", "object": "response", "created_at": 1765000000, "status": "completed",
  "background": false, "error": null, "incomplete_details": null, "instructions": null,
  "max_output_tokens": 64, "model": "gpt-6.1-sol-2026-06-01",
  "output": [
    {"id": "rs_0a1b", "type": "reasoning", "encrypted_content": "gAAAAABo-enc==", "summary": []},
    {"id": "fc_0a1b", "type": "function_call", "status": "completed", "arguments": "{\"city\":\"Paris\"}",
     "call_id": "call_k7", "name": "get_weather"}
  ],
  "parallel_tool_calls": true, "reasoning": {"effort": "medium", "summary": null}, "store": false,
  "temperature": 1.0, "text": {"format": {"type": "text"}, "verbosity": "medium"}, "tool_choice": "auto",
  "tools": [{"type": "function", "name": "get_weather", "parameters": {"type": "object"}, "strict": false}],
  "top_p": 1.0, "truncation": "disabled",
  "usage": {"input_tokens": 81, "input_tokens_details": {"cached_tokens": 64}, "output_tokens": 150,
            "output_tokens_details": {"reasoning_tokens": 128}, "total_tokens": 231},
  "user": null, "metadata": {}
})";

std::string reply_with(std::string_view status, std::string_view incomplete, std::string_view output) {
  return std::string(R"({"id":"resp_1","object":"response","status":")") + std::string(status) +
         R"(","incomplete_details":)" + std::string(incomplete) + R"(,"model":"gpt-6.1-sol","output":[)" +
         std::string(output) + R"(],"usage":{"input_tokens":5,"output_tokens":7}})";
}

std::vector<std::string> decode_stream(const std::vector<std::string_view>& pieces) {
  openai_responses::EventDecoder decoder;
  CompletionStream::ItemQueue items;
  for (std::string_view piece : pieces) decoder.feed(piece, items);
  decoder.finish(items);
  std::vector<std::string> seen;
  for (const CompletionStream::Item& item : items) seen.push_back(vantor::testing::describe(item));
  return seen;
}

std::string sse(const std::vector<std::string>& events) {
  std::string body;
  for (const std::string& data : events) {
    const std::string type = Json::parse(data).at("type").get<std::string>();
    body += "event: " + type + "\ndata: " + data + "\n\n";
  }
  return body;
}

}  // namespace

// Model × tools × thinking → the route, and on the Responses route the body.
TEST(OpenAIResponsesRequest, ToolRequestsChatCompletionsRefuseGoThroughResponses) {
  struct Case {
    const char* model;
    bool tools;
    std::optional<ThinkingConfig> thinking;
    const char* reasoning;  // the Responses body's reasoning member; nullptr: chat completions
  };
  const ThinkingConfig off = ThinkingConfig::disabled();
  const auto effort = [](ThinkingEffort e) { return ThinkingConfig::with_effort(e); };
  const Case cases[] = {
      // Tools with thinking asked, on models that take tools on chat completions only without it.
      {"gpt-5.4", true, effort(ThinkingEffort::Max), R"("reasoning":{"effort":"xhigh","summary":"auto"},)"},
      {"gpt-5.5", true, ThinkingConfig::enabled(4096), R"("reasoning":{"effort":"medium","summary":"auto"},)"},
      {"gpt-5.6-sol", true, effort(ThinkingEffort::Max), R"("reasoning":{"effort":"max","summary":"auto"},)"},
      {"gpt-6-luna", true, effort(ThinkingEffort::High), R"("reasoning":{"effort":"high","summary":"auto"},)"},
      // Any tools on models that take none on chat completions; off is their lowest effort.
      {"gpt-6-astra", true, std::nullopt, ""},
      {"gpt-6.1-sol", true, off, R"("reasoning":{"effort":"low"},)"},
      {"gpt-6.1-sol", true, effort(ThinkingEffort::Low), R"("reasoning":{"effort":"low","summary":"auto"},)"},
      {"ft:gpt-6.1-sol:acme::x", true, std::nullopt, ""},
      // Everything else stays on chat completions.
      {"gpt-5.4", true, std::nullopt, nullptr},
      {"gpt-6-sol", true, off, nullptr},
      {"gpt-5.2", true, effort(ThinkingEffort::High), nullptr},
      {"gpt-6.1-sol", false, effort(ThinkingEffort::High), nullptr},
      {"gpt-4o", true, ThinkingConfig::enabled(4096), nullptr},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello(c.model);
    request.with_max_tokens(64).with_temperature(0.5f).with_top_p(0.9f);
    if (c.tools) request.with_tools({weather_tool()});
    request.thinking = c.thinking;
    ASSERT_EQ(test_support::openai_uses_responses(request), c.reasoning != nullptr) << c.model;
    EXPECT_FALSE(test_support::openai_refusal(request)) << c.model;
    const std::string body = test_support::planned_body(test_support::openai(), request, false);
    if (!c.reasoning) {
      EXPECT_TRUE(Json::parse(body).contains("messages")) << c.model;
      continue;
    }
    EXPECT_EQ(body, std::string(R"({"model":")") + c.model +
                        R"(","input":[{"type":"message","role":"user","content":"Hi"}],)" + std::string(kTool) + "," +
                        c.reasoning + R"("max_output_tokens":64,)" + std::string(kStateless) + R"(,"stream":false})")
        << c.model;
  }
}

// A conversation as input items: instructions, parts, calls and their outputs, and the reasoning
// and phase the last reply carried, each in its place; thinking of another kind is not sent.
TEST(OpenAIResponsesRequest, ConversationBecomesInputItems) {
  const std::string reasoning_signature =
      R"({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Weather first."}],"encrypted_content":"enc=="})";
  CompletionRequest request("gpt-6.1-sol", {});
  request.with_system("Be brief.").with_tools({weather_tool()}).with_streaming();
  request.with_json_schema("answer", Json{{"type", "object"}});
  request.messages = {
      Message{Role::System, {ContentBlock::text("Use metric units.")}},
      Message::user_with_content({ContentBlock::text("Weather here?"), ContentBlock::image("image/png", "iVBO"),
                                  ContentBlock::image_url("https://x.test/a.png")}),
      Message::assistant_with_content({ContentBlock::thinking("Weather first.", reasoning_signature),
                                       ContentBlock::thinking("another service's", "sig-abc"),
                                       ContentBlock::text("Checking", "commentary"), ContentBlock::text("."),
                                       ContentBlock::tool_use("call_1", "get_weather", Json{{"city", "Paris"}})}),
      Message::tool_results({ContentBlock::tool_result("call_1", "18C"), ContentBlock::text("Thanks")}),
  };
  EXPECT_EQ(
      test_support::planned_body(test_support::openai(), request, true),
      std::string(R"({"model":"gpt-6.1-sol","instructions":"Be brief.","input":[)"
                  R"({"type":"message","role":"system","content":"Use metric units."},)"
                  R"({"type":"message","role":"user","content":[{"type":"input_text","text":"Weather here?"},)"
                  R"({"type":"input_image","image_url":"data:image/png;base64,iVBO","detail":"auto"},)"
                  R"({"type":"input_image","image_url":"https://x.test/a.png","detail":"auto"}]},)") +
          reasoning_signature + "," +
          R"({"type":"message","role":"assistant","content":"Checking.","phase":"commentary"},)"
          R"({"type":"function_call","call_id":"call_1","name":"get_weather","arguments":"{\"city\":\"Paris\"}"},)"
          R"({"type":"function_call_output","call_id":"call_1","output":"18C"},)"
          R"({"type":"message","role":"user","content":"Thanks"}],)" +
          std::string(kTool) +
          R"(,"text":{"format":{"type":"json_schema","name":"answer","schema":{"type":"object"},"strict":true}},)" +
          std::string(kStateless) + R"(,"stream":true})");
}

// The caller chooses between tools with reasoning and stop sequences where chat completions would
// take them; a model that refuses them anywhere goes without them.
TEST(OpenAIResponsesRequest, StopSequencesHaveNoPlaceThere) {
  CompletionRequest request = hello("gpt-6.1-sol");
  request.with_tools({weather_tool()}).with_stop_sequences({"END"});
  EXPECT_EQ(test_support::openai_refusal(request),
            Error::invalid_request("gpt-6.1-sol takes function tools with reasoning only through OpenAI's Responses "
                                   "API, which takes no stop sequences; nothing was sent"));
  request.tools.reset();  // on chat completions they go
  EXPECT_FALSE(test_support::openai_refusal(request));
  for (const char* model : {"gpt-6-astra", "gpt-5.2-codex"}) {
    CompletionRequest refusing = hello(model);
    refusing.with_tools({weather_tool()}).with_stop_sequences({"END"});
    EXPECT_FALSE(test_support::openai_refusal(refusing)) << model;
    EXPECT_TRUE(test_support::openai_uses_responses(refusing)) << model;
  }
}

// The summary is the only way the reasoning's text comes: it is asked for with thinking, unless
// the caller leaves thinking out of the response.
TEST(OpenAIResponsesRequest, ASummaryIsAskedWithThinkingUnlessExcluded) {
  struct Case {
    const char* name;
    std::optional<ThinkingConfig> thinking;
    Json reasoning;  // null: none sent
  };
  ThinkingConfig excluded = ThinkingConfig::with_effort(ThinkingEffort::High);
  excluded.exclude_from_response = true;
  const Case cases[] = {
      {"an effort", ThinkingConfig::with_effort(ThinkingEffort::High), {{"effort", "high"}, {"summary", "auto"}}},
      {"a budget", ThinkingConfig::enabled(8000), {{"effort", "high"}, {"summary", "auto"}}},
      {"excluded", excluded, {{"effort", "high"}}},
      {"off", ThinkingConfig::disabled(), {{"effort", "low"}}},
      {"nothing asked", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello("gpt-6.1-sol");
    request.with_tools({weather_tool()});
    request.thinking = c.thinking;
    const Json body = Json::parse(test_support::planned_body(test_support::openai(), request, false));
    EXPECT_EQ(body.value("reasoning", Json()), c.reasoning) << c.name;
  }
}

// The service refuses a token limit below 16, which chat completions take: it is raised, and the
// application hears of it.
TEST(OpenAIResponsesRequest, ATokenLimitBelowTheFloorIsRaisedWithANote) {
  struct Case {
    std::optional<std::uint32_t> asked;
    std::optional<std::uint32_t> sent;
    std::vector<std::string> notes;
  };
  const auto raised = [](const char* asked) {
    return std::string("WARN max_tokens of ") + asked +
           " raised to 16: the Responses API takes no lower limit provider=openai model=gpt-6.1-sol";
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {1, 16, {raised("1")}},
      {15, 16, {raised("15")}},
      {16, 16, {}},
      {500, 500, {}},
  };
  for (const Case& c : cases) {
    CompletionRequest request = hello("gpt-6.1-sol");
    request.with_tools({weather_tool()});
    request.max_tokens = c.asked;
    test_support::CapturedLog log;
    const Json body = Json::parse(test_support::planned_body(test_support::openai(), request, false));
    EXPECT_EQ(body.contains("max_output_tokens") ? std::optional(body["max_output_tokens"].get<std::uint32_t>())
                                                 : std::nullopt,
              c.sent)
        << c.asked.value_or(0);
    EXPECT_EQ(log.lines(), c.notes) << c.asked.value_or(0);
  }
}

// Each of the service's message items goes back as its own, with its own phase; text without a
// phase (another service's, or written by hand) joins the message before it.
TEST(OpenAIResponsesRequest, EachMessageGoesBackWithItsOwnPhase) {
  struct Case {
    const char* name;
    std::vector<ContentBlock> blocks;
    Json input;
  };
  const auto message = [](const char* text, std::optional<const char*> phase) {
    Json item{{"type", "message"}, {"role", "assistant"}, {"content", text}};
    if (phase) item["phase"] = *phase;
    return item;
  };
  const Case cases[] = {
      {"two phases", {ContentBlock::text("Checking.", "commentary"), ContentBlock::text("Sunny.", "final_answer")},
       {message("Checking.", "commentary"), message("Sunny.", "final_answer")}},
      {"one phase twice", {ContentBlock::text("A", "commentary"), ContentBlock::text("B", "commentary")},
       {message("A", "commentary"), message("B", "commentary")}},
      {"text without a phase joins", {ContentBlock::text("A", "commentary"), ContentBlock::text("+")},
       {message("A+", "commentary")}},
      {"a phase after text without one", {ContentBlock::text("A"), ContentBlock::text("B", "final_answer")},
       {message("A", std::nullopt), message("B", "final_answer")}},
      {"another service's signature is no phase", {ContentBlock::text("A"), ContentBlock::text("B", "c2ln")},
       {message("AB", std::nullopt)}},
  };
  for (const Case& c : cases) {
    CompletionRequest request("gpt-6.1-sol", {Message::user("Hi"), Message::assistant_with_content(c.blocks)});
    request.with_tools({weather_tool()});
    Json input = Json::parse(test_support::planned_body(test_support::openai(), request, false)).at("input");
    input.erase(input.begin());
    EXPECT_EQ(input, c.input) << c.name;
  }
}

TEST(OpenAIResponsesReply, ReasoningAndCallsReadAndGoBackUnchanged) {
  Result<CompletionResponse> response = openai_responses::decode_response(kToolCallReply);
  ASSERT_TRUE(response.ok()) << response.error().to_string();
  EXPECT_EQ(response->id, "resp_0a1b");
  EXPECT_EQ(response->model, "gpt-6.1-sol-2026-06-01");
  EXPECT_EQ(response->stop_reason, StopReason::ToolUse);
  EXPECT_EQ(response->usage, (Usage{81, 150, 0, 64}));  // output_tokens counts the reasoning already
  ASSERT_EQ(response->content.size(), 2u);
  const auto& thinking = std::get<ContentBlock::Thinking>(response->content[0].kind());
  EXPECT_TRUE(thinking.redacted);  // no summary was asked for
  EXPECT_EQ(response->content[1], ContentBlock::tool_use("call_k7", "get_weather", Json{{"city", "Paris"}}));

  // The next turn sends the reasoning item and the call as they came, then the call's output.
  CompletionRequest next("gpt-6.1-sol", {Message::user("Weather in Paris?"),
                                         Message::assistant_with_content(response->content),
                                         Message::tool_results({ContentBlock::tool_result("call_k7", "18C")})});
  next.with_tools({weather_tool()});
  const Json input = Json::parse(test_support::planned_body(test_support::openai(), next, false)).at("input");
  const Json reply = Json::parse(kToolCallReply).at("output");
  ASSERT_EQ(input.size(), 4u);
  EXPECT_EQ(input[1], reply[0]);
  Json call = reply[1];
  call.erase("id");
  call.erase("status");
  EXPECT_EQ(input[2], call);
  EXPECT_EQ(input[3], (Json{{"type", "function_call_output"}, {"call_id", "call_k7"}, {"output", "18C"}}));
}

TEST(OpenAIResponsesReply, StatusAndPartsDecideTheStop) {
  const std::string text =
      R"({"id":"msg_1","type":"message","status":"completed","role":"assistant","phase":"final_answer",)"
      R"("content":[{"type":"output_text","annotations":[],"logprobs":[],"text":"Sunny."}]})";
  const std::string summary =
      R"({"id":"rs_1","type":"reasoning","summary":[{"type":"summary_text","text":"A"},{"type":"summary_text","text":"B"}],"encrypted_content":"e"})";
  const std::string refusal =
      R"({"id":"msg_2","type":"message","status":"completed","role":"assistant","content":[{"type":"refusal","refusal":"I can't help with that."}]})";
  struct Case {
    const char* name;
    std::string body;
    StopReason stop;
    std::vector<ContentBlock> content;
  };
  const Case cases[] = {
      {"text", reply_with("completed", "null", text), StopReason::EndTurn,
       {ContentBlock::text("Sunny.", "final_answer")}},
      {"summary parts", reply_with("completed", "null", summary + "," + text), StopReason::EndTurn,
       {ContentBlock::thinking("A\n\nB", R"({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"A"},{"type":"summary_text","text":"B"}],"encrypted_content":"e"})"),
        ContentBlock::text("Sunny.", "final_answer")}},
      {"cut by the token limit", reply_with("incomplete", R"({"reason":"max_output_tokens"})", text),
       StopReason::MaxTokens, {ContentBlock::text("Sunny.", "final_answer")}},
      {"cut by the filter", reply_with("incomplete", R"({"reason":"content_filter"})", ""), StopReason::ContentFilter,
       {}},
      {"refused", reply_with("completed", "null", refusal), StopReason::ContentFilter,
       {ContentBlock::text("I can't help with that.")}},
      {"unknown items passed over", reply_with("completed", "null", R"({"id":"ws_1","type":"web_search_call"})"),
       StopReason::EndTurn, {}},
  };
  for (const Case& c : cases) {
    Result<CompletionResponse> response = openai_responses::decode_response(c.body);
    ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().to_string();
    EXPECT_EQ(response->stop_reason, c.stop) << c.name;
    EXPECT_EQ(response->content, c.content) << c.name;
    EXPECT_EQ(response->usage, (Usage{5, 7, 0, 0})) << c.name;
  }
}

TEST(OpenAIResponsesReply, AFailedResponseIsItsError) {
  struct Case {
    const char* code;
    Error expected;
  };
  const Case cases[] = {
      {R"("server_error")", Error::server(500, "boom")},
      {R"("rate_limit_exceeded")", Error::rate_limited("boom")},
      {R"("invalid_prompt")", Error::invalid_request("boom")},
      {R"("bio_policy")", Error::content_filtered("boom")},
      {"null", Error::server(500, "boom")},
  };
  for (const Case& c : cases) {
    const std::string body = std::string(R"({"id":"resp_1","status":"failed","error":{"code":)") + c.code +
                             R"(,"message":"boom"},"output":[]})";
    Result<CompletionResponse> response = openai_responses::decode_response(body);
    ASSERT_FALSE(response.ok()) << c.code;
    EXPECT_EQ(response.error(), c.expected) << c.code;
  }
  // A reply that does not read, or holds no output, was served all the same: a JSON error.
  for (const char* body : {R"({"id":"resp_1","output":{}})", R"({"id":"resp_1","status":"completed"})",
                           R"({"id":"resp_1","status":"completed","output":null,"usage":{"input_tokens":5}})"}) {
    Result<CompletionResponse> response = openai_responses::decode_response(body);
    ASSERT_FALSE(response.ok()) << body;
    EXPECT_EQ(response.error().kind(), ErrorKind::Json) << body;
  }
}

// The stream's items, whatever the network's pieces.
TEST(OpenAIResponsesStream, EventsBecomeBlocksByOutputIndex) {
  const std::string reasoning_done =
      R"({"id":"rs_1","type":"reasoning","summary":[{"type":"summary_text","text":"Plan"},{"type":"summary_text","text":"Go"}],"encrypted_content":"enc-final"})";
  const std::string body = sse({
      R"({"type":"response.created","sequence_number":0,"response":{"id":"resp_1","status":"in_progress","output":[]}})",
      R"({"type":"response.in_progress","sequence_number":1,"response":{"id":"resp_1","status":"in_progress","output":[]}})",
      R"({"type":"response.output_item.added","sequence_number":2,"output_index":0,"item":{"id":"rs_1","type":"reasoning","summary":[],"encrypted_content":"enc-partial"}})",
      R"({"type":"response.reasoning_summary_part.added","sequence_number":3,"item_id":"rs_1","output_index":0,"summary_index":0,"part":{"type":"summary_text","text":""}})",
      R"({"type":"response.reasoning_summary_text.delta","sequence_number":4,"item_id":"rs_1","output_index":0,"summary_index":0,"delta":"Plan"})",
      R"({"type":"response.reasoning_summary_part.added","sequence_number":5,"item_id":"rs_1","output_index":0,"summary_index":1,"part":{"type":"summary_text","text":""}})",
      R"({"type":"response.reasoning_summary_text.delta","sequence_number":6,"item_id":"rs_1","output_index":0,"summary_index":1,"delta":"Go"})",
      R"({"type":"response.output_item.done","sequence_number":7,"output_index":0,"item":)" + reasoning_done + "}",
      R"({"type":"response.output_item.added","sequence_number":8,"output_index":1,"item":{"id":"msg_1","type":"message","status":"in_progress","role":"assistant","content":[]}})",
      R"({"type":"response.content_part.added","sequence_number":9,"item_id":"msg_1","output_index":1,"content_index":0,"part":{"type":"output_text","annotations":[],"text":""}})",
      R"({"type":"response.output_text.delta","sequence_number":10,"item_id":"msg_1","output_index":1,"content_index":0,"delta":"Let me ","logprobs":[]})",
      R"({"type":"response.output_text.delta","sequence_number":11,"item_id":"msg_1","output_index":1,"content_index":0,"delta":"check.","logprobs":[]})",
      R"({"type":"response.output_text.done","sequence_number":12,"item_id":"msg_1","output_index":1,"content_index":0,"text":"Let me check.","logprobs":[]})",
      R"({"type":"response.output_item.done","sequence_number":13,"output_index":1,"item":{"id":"msg_1","type":"message","status":"completed","role":"assistant","content":[{"type":"output_text","annotations":[],"text":"Let me check."}]}})",
      R"({"type":"response.output_item.added","sequence_number":14,"output_index":2,"item":{"id":"fc_1","type":"function_call","status":"in_progress","arguments":"","call_id":"call_9","name":"get_weather"}})",
      R"({"type":"response.function_call_arguments.delta","sequence_number":15,"item_id":"fc_1","output_index":2,"delta":"{\"city\":"})",
      R"({"type":"response.function_call_arguments.delta","sequence_number":16,"item_id":"fc_1","output_index":2,"delta":"\"Paris\"}"})",
      R"({"type":"response.function_call_arguments.done","sequence_number":17,"item_id":"fc_1","output_index":2,"arguments":"{\"city\":\"Paris\"}"})",
      R"({"type":"response.output_item.done","sequence_number":18,"output_index":2,"item":{"id":"fc_1","type":"function_call","status":"completed","arguments":"{\"city\":\"Paris\"}","call_id":"call_9","name":"get_weather"}})",
      R"({"type":"response.completed","sequence_number":19,"response":{"id":"resp_1","status":"completed","output":[],"usage":{"input_tokens":20,"input_tokens_details":{"cached_tokens":0},"output_tokens":30,"output_tokens_details":{"reasoning_tokens":12},"total_tokens":50}}})",
  });
  const std::string signature =
      R"({"type":"reasoning","id":"rs_1","summary":[{"type":"summary_text","text":"Plan"},{"type":"summary_text","text":"Go"}],"encrypted_content":"enc-final"})";
  const std::vector<std::string> expected = {
      "message_start",
      "content_block_start #0 thinking=",
      "content_block_delta #0 thinking=Plan",
      "content_block_delta #0 thinking=\n\n",
      "content_block_delta #0 thinking=Go",
      "content_block_delta #0 thinking= signature=" + signature,
      "content_block_stop #0",
      "content_block_start #1 text=",
      "content_block_delta #1 text=Let me ",
      "content_block_delta #1 text=check.",
      "content_block_stop #1",
      "content_block_start #2 tool id=call_9 name=get_weather args=-",
      "content_block_delta #2 tool id=- name=- args={\"city\":",
      "content_block_delta #2 tool id=- name=- args=\"Paris\"}",
      "content_block_stop #2",
      "message_delta stop=tool_use usage=20/30/0/0",
      "message_stop",
  };
  ASSERT_EQ(decode_stream({body}), expected);
  for (std::size_t cut = 0; cut <= body.size(); cut += 5) {
    ASSERT_EQ(decode_stream({std::string_view(body).substr(0, cut), std::string_view(body).substr(cut)}), expected)
        << "cut at " << cut;
  }
}

TEST(OpenAIResponsesStream, EndsAndFailuresAreReported) {
  const std::string text_item =
      R"({"type":"response.output_item.added","output_index":0,"item":{"id":"msg_1","type":"message","content":[]}})";
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::string last;
  };
  const Case cases[] = {
      {"cut by the token limit",
       {text_item,
        R"({"type":"response.incomplete","response":{"id":"r","status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[],"usage":{"input_tokens":1,"output_tokens":2}}})"},
       "message_stop"},
      {"refused",
       {text_item, R"({"type":"response.refusal.delta","output_index":0,"content_index":0,"delta":"No."})",
        R"({"type":"response.completed","response":{"id":"r","status":"completed","output":[]}})"},
       "message_stop"},
      {"failed",
       {text_item,
        R"({"type":"response.failed","response":{"id":"r","status":"failed","error":{"code":"server_error","message":"The model failed"},"output":[]}})"},
       "error " + Error::server(500, "The model failed").to_string()},
      {"error event",
       {R"({"type":"error","code":"rate_limit_exceeded","message":"Slow down","param":null,"sequence_number":1})"},
       "error " + Error::rate_limited("Slow down").to_string()},
      {"cut short", {text_item}, "error " + Error::stream(std::string(openai_responses::kStreamEndedEarly)).to_string()},
      {"garbled", {R"({"type":"response.output_text.delta","output_index":"x"})"}, ""},
      // Nothing follows a stop.
      {"text after the stop",
       {text_item, R"({"type":"response.completed","response":{"id":"r","status":"completed","output":[]}})",
        R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"more"})"},
       "message_stop"},
      {"an error after the stop",
       {R"({"type":"response.completed","response":{"id":"r","status":"completed","output":[]}})",
        R"({"type":"error","code":"server_error","message":"late"})"},
       "message_stop"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> items = decode_stream({sse(c.events)});
    ASSERT_FALSE(items.empty()) << c.name;
    if (c.last.empty()) {
      EXPECT_TRUE(items.back().starts_with("error ")) << c.name << ": " << items.back();
    } else {
      EXPECT_EQ(items.back(), c.last) << c.name;
    }
  }
  // The stop each finished stream reports.
  EXPECT_EQ(decode_stream({sse(cases[0].events)}).end()[-2], "message_delta stop=max_tokens usage=1/2/0/0");
  EXPECT_EQ(decode_stream({sse(cases[1].events)}).end()[-2], "message_delta stop=content_filter");
}

// A message's phase reaches the streamed block as it reaches the whole reply's, whether the
// service gives it when the item starts or only when it is done.
TEST(OpenAIResponsesStream, AMessageKeepsItsPhase) {
  const std::string body = sse({
      R"({"type":"response.output_item.added","output_index":0,"item":{"id":"m0","type":"message","role":"assistant","phase":"commentary","content":[]}})",
      R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"Checking."})",
      R"({"type":"response.output_item.done","output_index":0,"item":{"id":"m0","type":"message","role":"assistant","phase":"commentary","content":[{"type":"output_text","text":"Checking."}]}})",
      R"({"type":"response.output_item.added","output_index":1,"item":{"id":"m1","type":"message","role":"assistant","content":[]}})",
      R"({"type":"response.output_text.delta","output_index":1,"content_index":0,"delta":"Sunny."})",
      R"({"type":"response.output_item.done","output_index":1,"item":{"id":"m1","type":"message","role":"assistant","phase":"final_answer","content":[{"type":"output_text","text":"Sunny."}]}})",
      R"({"type":"response.output_item.added","output_index":2,"item":{"id":"m2","type":"message","role":"assistant","content":[]}})",
      R"({"type":"response.output_item.done","output_index":2,"item":{"id":"m2","type":"message","role":"assistant","content":[]}})",
      R"({"type":"response.completed","response":{"id":"r","status":"completed","output":[]}})",
  });
  EXPECT_EQ(decode_stream({body}), (std::vector<std::string>{
                                       "message_start",
                                       "content_block_start #0 text= signature=commentary",
                                       "content_block_delta #0 text=Checking.",
                                       "content_block_stop #0",
                                       "content_block_start #1 text=",
                                       "content_block_delta #1 text=Sunny.",
                                       "content_block_delta #1 text= signature=final_answer",
                                       "content_block_stop #1",
                                       "content_block_start #2 text=",
                                       "content_block_stop #2",
                                       "message_delta stop=end_turn",
                                       "message_stop",
                                   }));
}

// A summary reads the same whole and streamed, whichever of its parts are empty.
TEST(OpenAIResponsesStream, ASummaryReadsAsTheWholeReplyReadsIt) {
  struct Case {
    std::vector<std::string> parts;
    std::string thinking;  // empty: redacted
  };
  const Case cases[] = {
      {{"A", "B"}, "A\n\nB"},
      {{"", "B"}, "B"},
      {{"A", "", "C"}, "A\n\nC"},
      {{"A", ""}, "A"},
      {{""}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    Json summary = Json::array();
    for (const std::string& part : c.parts) summary.push_back({{"type", "summary_text"}, {"text", part}});
    const Json item{{"id", "rs_1"}, {"type", "reasoning"}, {"summary", summary}, {"encrypted_content", "e"}};
    const std::string label = summary.dump();

    Result<CompletionResponse> whole = openai_responses::decode_response(reply_with("completed", "null", item.dump()));
    ASSERT_TRUE(whole.ok()) << label;
    ASSERT_EQ(whole->content.size(), 1u) << label;
    const auto& block = std::get<ContentBlock::Thinking>(whole->content[0].kind());
    EXPECT_EQ(block.thinking, c.thinking) << label;
    EXPECT_EQ(block.redacted, c.thinking.empty()) << label;

    Json started = item;
    started["summary"] = Json::array();
    std::vector<std::string> events = {
        Json{{"type", "response.output_item.added"}, {"output_index", 0}, {"item", started}}.dump()};
    for (std::size_t part = 0; part < c.parts.size(); ++part) {
      events.push_back(Json{{"type", "response.reasoning_summary_part.added"}, {"output_index", 0},
                            {"summary_index", part}, {"part", {{"type", "summary_text"}, {"text", ""}}}}
                           .dump());
      events.push_back(Json{{"type", "response.reasoning_summary_text.delta"}, {"output_index", 0},
                            {"summary_index", part}, {"delta", c.parts[part]}}
                           .dump());
    }
    events.push_back(Json{{"type", "response.output_item.done"}, {"output_index", 0}, {"item", item}}.dump());
    events.push_back(R"({"type":"response.completed","response":{"id":"r","status":"completed","output":[]}})");
    openai_responses::EventDecoder decoder;
    CompletionStream::ItemQueue items;
    decoder.feed(sse(events), items);
    decoder.finish(items);
    std::string streamed;
    bool redacted = false;
    for (const CompletionStream::Item& piece : items) {
      ASSERT_TRUE(piece.ok()) << label;
      if (!piece.value().delta) continue;
      if (auto thinking = piece.value().delta->thinking()) streamed += *thinking;
      redacted = redacted || piece.value().delta->is_redacted_thinking();
    }
    EXPECT_EQ(streamed, c.thinking) << label;
    EXPECT_EQ(redacted, c.thinking.empty()) << label;
  }
}

// Azure has the Responses API beside chat completions on its v1 API and on its classic endpoint
// (a dated API version), the deployment named as the model.
TEST(OpenAIResponsesRequest, AzureTakesTheRouteOnBothEndpoints) {
  CompletionRequest request = hello("whatever");
  request.with_tools({weather_tool()}).with_thinking_effort(ThinkingEffort::High);
  const auto azure = [](std::optional<std::string> base) {
    AzureConfig config = AzureConfig::make("res", "gpt-6-luna", "k");
    config.base_url = std::move(base);
    return AzureProvider::create(std::move(config)).value();
  };
  const auto v1 = azure("https://res.openai.azure.com/openai/v1/");
  EXPECT_TRUE(test_support::uses_responses(*v1, request));
  EXPECT_EQ(v1->responses_url(), "https://res.openai.azure.com/openai/v1/responses");
  EXPECT_EQ(Json::parse(test_support::planned_body(*v1, request, false)).at("model"), "gpt-6-luna");
  const auto classic = azure(std::nullopt);
  EXPECT_TRUE(test_support::uses_responses(*classic, request));
  EXPECT_EQ(classic->responses_url(), "https://res.openai.azure.com/openai/responses?api-version=2025-04-01-preview");
  EXPECT_EQ(Json::parse(test_support::planned_body(*classic, request, false)).at("model"), "gpt-6-luna");
  EXPECT_EQ(azure("https://gateway.example/")->responses_url(),
            "https://gateway.example/openai/responses?api-version=2025-04-01-preview");
  request.thinking.reset();  // tools alone: chat completions with reasoning off
  EXPECT_FALSE(test_support::uses_responses(*v1, request));
}
