// The Cohere provider's embed call: wire records, request mapping, response mapping. Errors are
// mapped as the chat API's (providers/chat/cohere.cpp).
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "json/json.hpp"
#include "providers/chat/cohere.hpp"

namespace vantor {

// ---- wire records

namespace {

struct CohereEmbedRequest {
  std::string model;
  std::vector<std::string> texts;
  std::string input_type;
  std::optional<std::vector<std::string>> embedding_types;
  std::optional<std::string> truncate;
};
VANTOR_JSON_RECORD(CohereEmbedRequest, (model, texts, input_type, embedding_types, truncate))

struct CohereEmbeddings {
  std::optional<std::vector<std::vector<float>>> float_values;
};
VANTOR_JSON_RECORD(CohereEmbeddings, (float_values), key("float_values", "float"))

struct CohereBilledUnits {
  std::optional<std::uint32_t> input_tokens;
};
VANTOR_JSON_RECORD(CohereBilledUnits, (input_tokens))

struct CohereEmbedMeta {
  std::optional<CohereBilledUnits> billed_units;
};
VANTOR_JSON_RECORD(CohereEmbedMeta, (billed_units))

struct CohereEmbedResponse {
  std::optional<CohereEmbeddings> embeddings;
  std::optional<CohereEmbedMeta> meta;
};
VANTOR_JSON_RECORD(CohereEmbedResponse, (embeddings, meta))

}  // namespace

// ---- the interface's constant answers

namespace {

using namespace std::string_view_literals;

constexpr std::array kCohereEmbeddingModels = {
    "embed-english-v3.0"sv, "embed-multilingual-v3.0"sv, "embed-english-light-v3.0"sv,
    "embed-multilingual-light-v3.0"sv};
// Also knows embed-english-v2.0, which it does not list among its models.
constexpr std::array<std::pair<std::string_view, std::size_t>, 5> kCohereEmbeddingDimensions = {{
    {"embed-english-v3.0", 1024},
    {"embed-english-v2.0", 4096},
    {"embed-multilingual-v3.0", 1024},
    {"embed-english-light-v3.0", 384},
    {"embed-multilingual-light-v3.0", 384},
}};

}  // namespace

constinit const EmbeddingRecord CohereProvider::kEmbeddingRecord{
    "cohere", "embed-english-v3.0", kCohereEmbeddingModels, 96, kCohereEmbeddingDimensions, {}};

// ---- URL

// Only the last path segment changes ("/v1/chat" becomes "/v1/embed"): a "chat" in the host or
// anywhere else in the configured URL stays as written.
std::string CohereProvider::embed_url() const {
  if (!config_.base_url) return std::string(kCohereEmbedUrl);
  auto parsed = boost::urls::parse_uri(*config_.base_url);
  if (!parsed) return *config_.base_url;  // refused by the HTTP client, as the chat URL would be
  boost::urls::url url(*parsed);
  auto segments = url.segments();
  if (segments.empty()) {
    segments.push_back("embed");
  } else {
    segments.replace(std::prev(segments.end()), "embed");
  }
  return std::string(url.buffer());
}

// ---- request and response mapping

std::string CohereProvider::embed_request_body(const EmbeddingRequest& request) {
  CohereEmbedRequest wire;
  wire.model = request.model;
  for (std::string_view text : request.texts()) wire.texts.emplace_back(text);
  const bool query = request.input_type && *request.input_type == EmbeddingInputType::Query;
  wire.input_type = query ? "search_query" : "search_document";
  wire.embedding_types = std::vector<std::string>{"float"};
  wire.truncate = "END";
  return json::write(wire);
}

// The reply names no model: the request's is reported.
Result<EmbeddingResponse> CohereProvider::decode_embed_response(std::string_view body, std::string model) {
  Result<CohereEmbedResponse> reply = json::read<CohereEmbedResponse>(body);
  if (!reply) return std::move(reply).error();
  EmbeddingResponse response;
  response.model = std::move(model);
  if (reply->embeddings && reply->embeddings->float_values) {
    std::vector<std::vector<float>>& vectors = *reply->embeddings->float_values;
    response.embeddings.reserve(vectors.size());
    for (std::size_t index = 0; index < vectors.size(); ++index) {
      response.embeddings.push_back({index, std::move(vectors[index])});
    }
  }
  if (reply->meta && reply->meta->billed_units && reply->meta->billed_units->input_tokens) {
    const std::uint32_t tokens = *reply->meta->billed_units->input_tokens;
    response.usage = {tokens, tokens};
  }
  return response;
}

Task<Result<EmbeddingResponse>> CohereProvider::embed(EmbeddingRequest request) const {
  std::string url = embed_url();
  std::string body = embed_request_body(request);
  auto decode = [model = request.model](std::string_view reply) { return decode_embed_response(reply, model); };
  co_return co_await engine_.post<EmbeddingResponse>(std::move(url), std::move(body), decode);
}

}  // namespace vantor
