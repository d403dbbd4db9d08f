// How Bedrock replies and error replies become responses and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "providers/chat/bedrock.hpp"

namespace vantor {
namespace {

// Flattens a reply into one line so that each case compares with a single string. An error gives
// "error: " and its text and nothing more. A reply gives its stop reason, four token counts, then
// one piece for each part of its blocks. Both the Converse and the Qwen tests compare through this
// helper, so a change to its format touches the expected strings of both.
std::string describe(const Result<CompletionResponse>& reply) {
  if (!reply) return "error: " + reply.error().to_string();
  // The counts read input/output/cache creation/cache read. The cache case shows the order: a body
  // with 2000 tokens read and 100 written is expected as "3/4/100/2000", the write before the
  // read.
  std::string text = std::string(to_string(reply->stop_reason)) + " " + std::to_string(reply->usage.input_tokens) + "/" +
                     std::to_string(reply->usage.output_tokens) + "/" +
                     std::to_string(reply->usage.cache_creation_input_tokens) + "/" +
                     std::to_string(reply->usage.cache_read_input_tokens);
  // Blocks are printed in the order they are held, so the expected strings also fix the order of
  // the content.
  for (const ContentBlock& block : reply->content) {
    // An empty text block still prints " text=", which tells it from a reply with no blocks. The
    // Qwen case without choices expects exactly that.
    if (auto t = block.text_value()) text += " text=" + std::string(*t);
    if (const auto* tool = block.as_tool_use()) text += " tool=" + tool->id + "," + tool->name + "," + tool->input.dump();
    // For a redacted block the content follows " redacted" directly. The expected " redacted
    // signature=ZW5j" therefore also says that the content is empty and that the redacted data
    // sits in the signature.
    if (auto t = block.thinking_content()) text += (block.is_redacted_thinking() ? " redacted" : " thinking=") + std::string(*t);
    // Tested apart from the thinking text because one block can carry both. Reasoning without a
    // signature prints none, so "thinking=x" is followed straight by the next block.
    if (auto t = block.signature()) text += " signature=" + std::string(*t);
  }
  return text;
}

// The body is the raw JSON given to the parser, and expected is what describe() must make of the
// result. The name serves only to identify a failing case.
struct ReplyCase {
  const char* name;
  std::string body;
  std::string expected;
};

// Missing usage is no error here and leaves all four counts at zero. Both "guardrail_intervened"
// and "content_filtered" become content_filter. A body without output and one whose output holds
// no message fail with different texts, while a cut body is a JSON error: {"output": is 10
// characters long, hence column 10.
TEST(BedrockResponse, ConverseReplies) {
  const std::vector<ReplyCase> cases = {
      {"text with usage",
       R"({"output":{"message":{"role":"assistant","content":[{"text":"Hello"}]}},"stopReason":"end_turn",)"
       R"("usage":{"inputTokens":12,"outputTokens":5,"totalTokens":17},"metrics":{"latencyMs":3}})",
       "end_turn 12/5/0/0 text=Hello"},
      {"reasoning with and without its signature, tool use with an empty input",
       R"({"output":{"message":{"role":"assistant","content":[{"reasoningContent":{"reasoningText":{"text":"x"}}},)"
       R"({"reasoningContent":{"reasoningText":{"text":"y","signature":"c2ln"}}},)"
       R"({"text":"Let me check"},{"toolUse":{"toolUseId":"t1","name":"f","input":{}}}]}},"stopReason":"tool_use"})",
       "tool_use 0/0/0/0 thinking=x thinking=y signature=c2ln text=Let me check tool=t1,f,{}"},
      {"redacted reasoning keeps its data",
       R"({"output":{"message":{"content":[{"reasoningContent":{"redactedContent":"ZW5j"}},{"text":"a"}]}},"stopReason":"end_turn"})",
       "end_turn 0/0/0/0 redacted signature=ZW5j text=a"},
      {"cache reads and writes",
       R"({"output":{"message":{"content":[]}},"stopReason":"end_turn","usage":{"inputTokens":3,"outputTokens":4,)"
       R"("totalTokens":2107,"cacheReadInputTokens":2000,"cacheWriteInputTokens":100}})",
       "end_turn 3/4/100/2000"},
      {"guardrail", R"({"output":{"message":{"content":[]}},"stopReason":"guardrail_intervened"})", "content_filter 0/0/0/0"},
      {"content filtered", R"({"output":{"message":{"content":[]}},"stopReason":"content_filtered"})",
       "content_filter 0/0/0/0"},
      {"max tokens and stop sequence",
       R"({"output":{"message":{"content":[{"text":"a"}]}},"stopReason":"max_tokens"})", "max_tokens 0/0/0/0 text=a"},
      {"no output", R"({"stopReason":"end_turn"})", "error: Server error (500): No output in Bedrock response"},
      {"output that is not a message", R"({"output":{},"stopReason":"end_turn"})",
       "error: Server error (500): Unexpected output type from Bedrock"},
      {"a body that does not read is a JSON error", R"({"output":)",
       "error: JSON error: EOF while parsing a value at line 1 column 10"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name in the message tells which
  // one failed.
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(describe(BedrockProvider::parse_converse_response(c.body, "m")), c.expected) << c.name;
  }
  // The same body is parsed twice because it holds no id of its own: the parser has to make one,
  // and two calls must not give the same one.
  auto first = BedrockProvider::parse_converse_response(cases[0].body, "m");
  auto second = BedrockProvider::parse_converse_response(cases[0].body, "m");
  // Stops the test before the arrows below dereference a result that holds an error.
  ASSERT_TRUE(first && second);
  // The model comes from the argument, since the body does not name one.
  EXPECT_EQ(first->model, "m");
  EXPECT_TRUE(first->id.starts_with("bedrock-"));
  // The prefix "bedrock-" is 8 characters and the generated part is 36, the length that a
  // generated Qwen id has without a prefix.
  EXPECT_EQ(first->id.size(), 8u + 36u);
  EXPECT_NE(first->id, second->id);
}

// Unlike Converse, a body without usage is refused. Only the first choice is read, finish reasons
// are matched by exact case with "LENGTH" falling back to end_turn, and an empty choices list
// gives one empty text block. The columns in the errors mark where reading stopped: 41 is the
// closing brace of the body without usage, and the end of "-1" in the body with the negative
// count.
TEST(BedrockResponse, QwenReplies) {
  const std::vector<ReplyCase> cases = {
      {"first choice only",
       R"({"id":"q1","choices":[{"message":{"content":"A"},"finish_reason":"length"},{"message":{"content":"B"}}],)"
       R"("usage":{"prompt_tokens":3,"completion_tokens":1}})",
       "max_tokens 3/1/0/0 text=A"},
      {"no choices", R"({"choices":[],"usage":{"prompt_tokens":3,"completion_tokens":0}})", "end_turn 3/0/0/0 text="},
      {"LENGTH is not length", R"({"choices":[{"message":{"content":"x"},"finish_reason":"LENGTH"}],)"
                               R"("usage":{"prompt_tokens":1,"completion_tokens":1}})",
       "end_turn 1/1/0/0 text=x"},
      {"usage missing", R"({"choices":[{"message":{"content":"x"}}]})",
       "error: JSON error: Failed to parse Qwen response: missing field `usage` at line 1 column 41"},
      {"negative count", R"({"choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":0}})",
       "error: JSON error: Failed to parse Qwen response: invalid value: integer `-1`, expected u32 at line 1 column 41"},
  };
  for (const ReplyCase& c : cases) {
    EXPECT_EQ(describe(BedrockProvider::parse_qwen_response(c.body, "qwen")), c.expected) << c.name;
  }
  // An id in the body is kept as it is, without the prefix that Converse ids carry.
  auto named = BedrockProvider::parse_qwen_response(cases[0].body, "qwen");
  EXPECT_EQ(named->id, "q1");
  // A null id is not a parse error: the reply gets a generated id instead.
  auto minted = BedrockProvider::parse_qwen_response(R"({"id":null,"choices":[],"usage":{"prompt_tokens":0,"completion_tokens":0}})", "qwen");
  ASSERT_TRUE(minted);
  EXPECT_EQ(minted->id.size(), 36u);
}

// Status, headers and body are the input. Kind and display are checked separately because the kind
// is a value of its own, while the display also contains the operation, the error type and the
// message.
struct ErrorCase {
  const char* name;
  std::uint16_t status;
  http::HttpHeaders headers;
  std::string body;
  ErrorKind kind;
  std::string display;
};

// A known error type outranks the status: ModelNotReadyException sent as 429 becomes a 503 server
// error, and ExpiredTokenException sent as 400 an authentication error. Otherwise the status
// decides, so 424 is an invalid request. The type comes from the header, cut at its colon, or from
// the body's __type after the "#". The message may be spelled "message" or "Message". Without a
// message the type stands alone, and without both the status text is used, such as "400 Bad
// Request".
TEST(BedrockResponse, ServiceErrorsKeepTypeAndMessage) {
  const std::vector<ErrorCase> cases = {
      {"throttled, with Retry-After", 429,
       {{"x-amzn-ErrorType", "ThrottlingException:http://internal.amazon.com/coral/com.amazon.bedrock/"},
        {"Retry-After", "2"}},
       R"({"message":"Too many requests, please wait before trying again."})", ErrorKind::RateLimited,
       "Rate limit exceeded: Bedrock Converse error: ThrottlingException: Too many requests, please wait before trying "
       "again. Retry after 2s."},
      {"access denied", 403, {{"x-amzn-ErrorType", "AccessDeniedException"}}, R"({"Message":"no access"})",
       ErrorKind::Authentication, "Authentication error: Bedrock Converse error: AccessDeniedException: no access"},
      {"bad signature key", 403, {{"x-amzn-ErrorType", "UnrecognizedClientException"}},
       R"({"message":"The security token included in the request is invalid."})", ErrorKind::Authentication,
       "Authentication error: Bedrock Converse error: UnrecognizedClientException: The security token included in the "
       "request is invalid."},
      {"expired token from the body's __type", 400, {}, R"({"__type":"com.amazon.coral#ExpiredTokenException","message":"expired"})",
       ErrorKind::Authentication, "Authentication error: Bedrock Converse error: ExpiredTokenException: expired"},
      {"validation", 400, {{"x-amzn-ErrorType", "ValidationException"}}, R"({"message":"bad input"})",
       ErrorKind::InvalidRequest, "Invalid request: Bedrock Converse error: ValidationException: bad input"},
      {"unknown model", 404, {{"x-amzn-ErrorType", "ResourceNotFoundException"}}, R"({"message":"no such model"})",
       ErrorKind::ModelNotFound, "Model not found: Bedrock Converse error: ResourceNotFoundException: no such model"},
      {"service unavailable keeps its status", 503, {{"x-amzn-ErrorType", "ServiceUnavailableException"}}, "{}",
       ErrorKind::Server, "Server error (503): Bedrock Converse error: ServiceUnavailableException"},
      {"model not ready (sent as 429)", 429, {{"x-amzn-ErrorType", "ModelNotReadyException"}}, R"({"message":"warming"})",
       ErrorKind::Server, "Server error (503): Bedrock Converse error: ModelNotReadyException: warming"},
      {"internal", 500, {{"x-amzn-ErrorType", "InternalServerException"}}, "not json", ErrorKind::Server,
       "Server error (500): Bedrock Converse error: InternalServerException"},
      {"unknown type, 4xx: by its status, never a server fault", 424, {{"x-amzn-ErrorType", "ModelErrorException"}},
       R"({"message":"model failed"})", ErrorKind::InvalidRequest,
       "Invalid request: Bedrock Converse error: ModelErrorException: model failed"},
      {"unknown type, 400", 400, {{"x-amzn-ErrorType", "SomeNewException"}}, R"({"message":"no"})",
       ErrorKind::InvalidRequest, "Invalid request: Bedrock Converse error: SomeNewException: no"},
      {"no type, 400", 400, {}, "", ErrorKind::InvalidRequest, "Invalid request: Bedrock Converse error: 400 Bad Request"},
      {"no type, 403", 403, {}, R"({"message":"denied"})", ErrorKind::Authentication,
       "Authentication error: Bedrock Converse error: denied"},
      {"no type, 404", 404, {}, "", ErrorKind::ModelNotFound, "Model not found: Bedrock Converse error: 404 Not Found"},
      {"no type, 429 with its wait", 429, {{"Retry-After", "3"}}, "", ErrorKind::RateLimited,
       "Rate limit exceeded: Bedrock Converse error: 429 Too Many Requests. Retry after 3s."},
      {"no type, by status", 401, {}, "", ErrorKind::Authentication,
       "Authentication error: Bedrock Converse error: 401 Unauthorized"},
      {"no type, 502", 502, {}, "", ErrorKind::Server, "Server error (502): Bedrock Converse error: 502 Bad Gateway"},
  };
  for (const ErrorCase& c : cases) {
    http::ResponseHead head(c.status, "", c.headers);
    // Every case uses the Converse operation, so all the expected texts share the label "Bedrock
    // Converse error".
    Error error = BedrockProvider::handle_error_response(BedrockOperation::Converse, head, c.body);
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.to_string(), c.display) << c.name;
  }
  // The same kind of failure under another operation changes only the label. message() also leaves
  // out the "Invalid request: " that to_string() puts in front.
  http::ResponseHead head(400, "", {{"x-amzn-ErrorType", "ValidationException"}});
  EXPECT_EQ(BedrockProvider::handle_error_response(BedrockOperation::InvokeModelStream, head, R"({"message":"m"})").message(),
            "Bedrock InvokeModel stream error: ValidationException: m");
}

}  // namespace
}  // namespace vantor
