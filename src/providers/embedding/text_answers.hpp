// What the providers that answer a chat with a rendered result (Jina, Voyage) share: the text
// they take from the chat, the rerank input format, the answer renderings, the response and the
// replayed stream, and the error mapping of their HTTP APIs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/message.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "http/http_client.hpp"
#include "json/json.hpp"
#include "runtime/completion_stream.hpp"
#include "runtime/task.hpp"

namespace vantor::text_answers {

// The first plain text block of the last user message; InvalidRequest "No user message found"
// when there is none. Later assistant or system messages are passed over.
Result<std::string> last_user_text(const std::vector<Message>& messages);

// "query\n---\ndocument lines": the query and one document per line (a trailing line feed ends
// the last one; a carriage return before a line feed is dropped). None without the separator;
// pieces after the second are ignored.
struct RerankInput {
  std::string query;
  std::vector<std::string> documents;
};
std::optional<RerankInput> split_rerank_input(std::string_view text);

// A rendered answer and the tokens its call was billed for.
struct Answer {
  std::string text;
  Usage usage;
};

// The "usage" of an embeddings or rerank reply: the tokens read ("prompt_tokens", where the
// service counts them apart) and in all ("total_tokens"). Everything such a call bills is input.
struct ServiceUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> total_tokens;
};
VANTOR_JSON_RECORD(ServiceUsage, (prompt_tokens, total_tokens))

Usage usage_from(const std::optional<ServiceUsage>& usage);

// "[v1, ..., v10]... (N dimensions)" of the first embedding, six decimals each; "No embedding
// generated" without any.
std::string format_embedding_answer(const std::vector<std::vector<float>>& embeddings);

// The rendered answer of an embeddings reply `Reply` ({"data": [{"embedding": [...]}, ...],
// "usage": {...}}); a body that does not read is the reader's Error::Json.
template <class Reply>
Result<Answer> embedding_answer(std::string_view body) {
  Result<Reply> reply = json::read<Reply>(body);
  if (!reply) return std::move(reply).error();
  std::vector<std::vector<float>> embeddings;
  embeddings.reserve(reply->data.size());
  for (auto& item : reply->data) embeddings.push_back(std::move(item.embedding));
  return Answer{format_embedding_answer(embeddings), usage_from(reply->usage)};
}

struct RerankLine {
  std::uint64_t index = 0;
  std::string document;
  double relevance_score = 0;
};
// "index: document (score: 0.1234)", one line each, joined by line feeds.
std::string format_rerank_answer(const std::vector<RerankLine>& results);

// One text block, a fresh UUID as id, the request's model, EndTurn, the answer's usage.
CompletionResponse text_completion_response(std::string model, Answer answer);

// The finished response as a stream: a block start at 0, one delta per text block, the stop with
// the usage.
CompletionStream replay_stream(const CompletionResponse& response);

// A chat completion answered by `answer(model, text)` (a Task<Result<Answer>>) over the chat's
// last user text, as one text block. These services take one text (their records refuse the
// rest before this is reached).
template <class AnswerCall>
Task<Result<CompletionResponse>> complete_with(CompletionRequest request, AnswerCall answer) {
  Result<std::string> text = last_user_text(request.messages);
  if (!text) co_return std::move(text).error();
  Result<Answer> rendered = co_await answer(request.model, std::move(*text));
  if (!rendered) co_return std::move(rendered).error();
  co_return text_completion_response(std::move(request.model), std::move(*rendered));
}

// The stream of a finished completion: its error, or its replay.
Task<Result<CompletionStream>> replayed(Task<Result<CompletionResponse>> completion);

// A non-success reply of these APIs: "<prefix><status text>: <body text>", its kind by the
// status (401/403 Authentication, 429 RateLimited with the Retry-After wait, >= 500 and any other
// status Server with the status).
Error api_error(std::string_view prefix, const http::ResponseHead& head, std::string_view body);

}  // namespace vantor::text_answers
