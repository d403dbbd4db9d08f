// The Voyage provider: wire types, request mapping, response mapping, error mapping; its stream
// is the finished answer replayed.
#include "providers/embedding/voyage.hpp"

#include "json/json.hpp"
#include "providers/embedding/text_answers.hpp"
#include "providers/engine_options.hpp"
#include "providers/http_errors.hpp"

namespace vantor {

// Its chat answers take one text: tools, images, documents and stop sequences are refused, and
// so are extra fields, as the answer's body is an embeddings or rerank request, not the chat's.
constinit const ProviderRecord VoyageProvider::kRecord{
    .name = "voyage", .tools = false, .extra_fields = false};

namespace {

// ---- wire types

struct VoyageEmbedRequest {
  std::string model;
  std::vector<std::string> input;
  std::optional<std::string> input_type;
  std::optional<bool> truncation;
};
VANTOR_JSON_RECORD(VoyageEmbedRequest, (model, input, input_type, truncation))

struct VoyageRerankRequest {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  std::optional<std::uint64_t> top_k;
  std::optional<bool> return_documents;
};
VANTOR_JSON_RECORD(VoyageRerankRequest, (model, query, documents, top_k, return_documents))

struct VoyageEmbedding {
  std::vector<float> embedding;
};
VANTOR_JSON_RECORD(VoyageEmbedding, (embedding))

struct VoyageEmbedResponse {
  std::vector<VoyageEmbedding> data;
  std::optional<text_answers::ServiceUsage> usage;
};
VANTOR_JSON_RECORD(VoyageEmbedResponse, (data, usage))

struct VoyageRerankResult {
  std::uint64_t index = 0;
  double relevance_score = 0;
  std::optional<std::string> document;
};
VANTOR_JSON_RECORD(VoyageRerankResult, (index, relevance_score, document))

struct VoyageRerankResponse {
  std::vector<VoyageRerankResult> data;
  std::optional<text_answers::ServiceUsage> usage;
};
VANTOR_JSON_RECORD(VoyageRerankResponse, (data, usage))

// ---- error mapping

Error map_error(const http::ResponseHead& head, std::string_view body) {
  return text_answers::api_error("Voyage AI API error ", head, body);
}

}  // namespace

// ---- construction

VoyageProvider::VoyageProvider(ProviderConfig config, providers::Engine engine)
    : RecordedProvider(kRecord), config_(std::move(config)), engine_(std::move(engine)) {}

Result<std::shared_ptr<VoyageProvider>> VoyageProvider::create(ProviderConfig config) {
  Result<providers::Engine> engine = providers::make_engine(config, {}, &map_error);
  if (!engine) return std::move(engine).error();
  return std::make_shared<VoyageProvider>(std::move(config), std::move(*engine));
}

Result<MadeProvider> VoyageProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

std::string VoyageProvider::api_url(std::string_view suffix) const {
  return (config_.base_url ? *config_.base_url : std::string(kVoyageApiBase)) + std::string(suffix);
}

// ---- request mapping

std::string VoyageProvider::embed_body(const std::string& model, const std::string& text) {
  return json::write(VoyageEmbedRequest{model, {text}, std::nullopt, true});
}

std::string VoyageProvider::rerank_body(const std::string& model, std::string query, std::vector<std::string> documents) {
  return json::write(VoyageRerankRequest{model, std::move(query), std::move(documents), std::nullopt, true});
}

// ---- response mapping

Result<text_answers::Answer> VoyageProvider::decode_embed_answer(std::string_view body) {
  return text_answers::embedding_answer<VoyageEmbedResponse>(body);
}

Result<text_answers::Answer> VoyageProvider::decode_rerank_answer(std::string_view body) {
  Result<VoyageRerankResponse> reply = json::read<VoyageRerankResponse>(body);
  if (!reply) return std::move(reply).error();
  std::vector<text_answers::RerankLine> lines;
  for (VoyageRerankResult& result : reply->data) {
    lines.push_back({result.index, result.document.value_or(""), result.relevance_score});
  }
  return text_answers::Answer{text_answers::format_rerank_answer(lines), text_answers::usage_from(reply->usage)};
}

// ---- calls

Task<Result<text_answers::Answer>> VoyageProvider::answer(const std::string& model, std::string text) const {
  if (reranks(model)) {
    // Without documents to rank, the text is embedded instead.
    if (std::optional<text_answers::RerankInput> input = text_answers::split_rerank_input(text)) {
      std::string url = api_url("/rerank");
      std::string body = rerank_body(model, std::move(input->query), std::move(input->documents));
      co_return co_await engine_.post<text_answers::Answer>(std::move(url), std::move(body), &decode_rerank_answer);
    }
  }
  std::string url = api_url("/embeddings");
  std::string body = embed_body(model, text);
  co_return co_await engine_.post<text_answers::Answer>(std::move(url), std::move(body), &decode_embed_answer);
}

Task<Result<CompletionResponse>> VoyageProvider::complete_checked(CompletionRequest request) const {
  return text_answers::complete_with(std::move(request), [this](const std::string& model, std::string text) {
    return answer(model, std::move(text));
  });
}

Task<Result<CompletionStream>> VoyageProvider::complete_stream_checked(CompletionRequest request) const {
  return text_answers::replayed(complete_checked(std::move(request)));
}

}  // namespace vantor
