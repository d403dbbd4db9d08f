// The records of a chat-completion reply that the JSON reader's tests and benchmark read: a
// small tree of nested records, optional members and arrays, as a provider's reply has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace vantor::testing::chat_reply {

struct Usage {
  std::uint32_t prompt_tokens = 0;
  std::uint32_t completion_tokens = 0;
};
VANTOR_JSON_RECORD(Usage, (prompt_tokens, completion_tokens))

struct FunctionCall {
  std::string name;
  std::string arguments;
};
VANTOR_JSON_RECORD(FunctionCall, (name, arguments))

struct ToolCall {
  std::string id;
  std::string type;
  FunctionCall function;
};
VANTOR_JSON_RECORD(ToolCall, (id, type, function))

struct ResponseMessage {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCall>> tool_calls;
};
VANTOR_JSON_RECORD(ResponseMessage, (content, tool_calls))

struct Choice {
  ResponseMessage message;
  std::optional<std::string> finish_reason;
};
VANTOR_JSON_RECORD(Choice, (message, finish_reason))

struct Response {
  std::string id;
  std::string model;
  std::vector<Choice> choices;
  std::optional<Usage> usage;
};
VANTOR_JSON_RECORD(Response, (id, model, choices, usage))

}  // namespace vantor::testing::chat_reply
