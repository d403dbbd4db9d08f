// The Jina provider: wire types, request mapping, response mapping, error mapping; its stream is
// the finished answer replayed.
#include "providers/embedding/jina.hpp"

#include <charconv>

#include <boost/url/parse.hpp>

#include "json/json.hpp"
#include "providers/embedding/text_answers.hpp"
#include "providers/engine_options.hpp"
#include "providers/http_errors.hpp"
#include "util/web_address.hpp"

namespace vantor {

// Its chat answers take one text: tools, images, documents and stop sequences are refused, and
// so are extra fields, as the answer's body is an embeddings, rerank or reader request, not the
// chat's.
constinit const ProviderRecord JinaProvider::kRecord{
    .name = "jina", .tools = false, .extra_fields = false};

namespace {

// ---- wire types

struct JinaEmbedRequest {
  std::string model;
  std::vector<std::string> input;
  std::optional<std::string> embedding_type;
};
VANTOR_JSON_RECORD(JinaEmbedRequest, (model, input, embedding_type))

struct JinaRerankRequest {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  std::optional<std::uint64_t> top_n;
  std::optional<bool> return_documents;
};
VANTOR_JSON_RECORD(JinaRerankRequest, (model, query, documents, top_n, return_documents))

struct JinaReaderRequest {
  std::string url;
};
VANTOR_JSON_RECORD(JinaReaderRequest, (url))

struct JinaEmbedding {
  std::vector<float> embedding;
};
VANTOR_JSON_RECORD(JinaEmbedding, (embedding))

struct JinaEmbedResponse {
  std::vector<JinaEmbedding> data;
  std::optional<text_answers::ServiceUsage> usage;
};
VANTOR_JSON_RECORD(JinaEmbedResponse, (data, usage))

struct JinaDocument {
  std::optional<std::string> text;
};
VANTOR_JSON_RECORD(JinaDocument, (text))

struct JinaRerankResult {
  std::uint64_t index = 0;
  double relevance_score = 0;
  std::optional<JinaDocument> document;
};
VANTOR_JSON_RECORD(JinaRerankResult, (index, relevance_score, document))

struct JinaRerankResponse {
  std::vector<JinaRerankResult> results;
  std::optional<text_answers::ServiceUsage> usage;
};
VANTOR_JSON_RECORD(JinaRerankResponse, (results, usage))

// ---- request mapping

// None (the scheme's own), or 1 to 65535.
bool usable_port(std::string_view port) {
  if (port.empty()) return true;
  unsigned long number = 0;
  const auto [end, failed] = std::from_chars(port.data(), port.data() + port.size(), number);
  return failed == std::errc() && end == port.data() + port.size() && number >= 1 && number <= 65535;
}

// ---- error mapping

Error map_api_error(const http::ResponseHead& head, std::string_view body) {
  return text_answers::api_error("Jina AI API error ", head, body);
}

Error map_reader_error(const http::ResponseHead& head, std::string_view body) {
  return text_answers::api_error("Jina Reader API error ", head, body);
}

}  // namespace

// ---- construction

JinaProvider::JinaProvider(ProviderConfig config, providers::Engine api, providers::Engine reader)
    : RecordedProvider(kRecord), config_(std::move(config)), api_(std::move(api)), reader_(std::move(reader)) {}

Result<std::shared_ptr<JinaProvider>> JinaProvider::create(ProviderConfig config) {
  Result<providers::Engine> api = providers::make_engine(config, {}, &map_api_error);
  if (!api) return std::move(api).error();
  Result<providers::Engine> reader = providers::make_engine(config, {.key_required = false}, &map_reader_error);
  if (!reader) return std::move(reader).error();
  return std::make_shared<JinaProvider>(std::move(config), std::move(*api), std::move(*reader));
}

Result<MadeProvider> JinaProvider::make(const ProviderRow& row, ProviderSettings settings, const EnvLookup&) {
  ProviderConfig config = provider_config(row, settings);
  return made(create(std::move(config)));
}

std::string JinaProvider::api_url(std::string_view suffix) const {
  return (config_.base_url ? *config_.base_url : std::string(kJinaApiBase)) + std::string(suffix);
}

// ---- request mapping

JinaProvider::Mode JinaProvider::mode_of(std::string_view model) {
  if (model == "jina-reader" || model.starts_with("reader")) return Mode::Reader;
  if (model.find("rerank") != std::string_view::npos || model.find("colbert") != std::string_view::npos) {
    return Mode::Rerank;
  }
  return Mode::Embeddings;
}

std::string JinaProvider::embed_body(const std::string& model, const std::string& text) {
  return json::write(JinaEmbedRequest{model, {text}, std::nullopt});
}

std::string JinaProvider::rerank_body(const std::string& model, std::string query, std::vector<std::string> documents) {
  return json::write(JinaRerankRequest{model, std::move(query), std::move(documents), std::nullopt, true});
}

Result<std::string> JinaProvider::reader_body(const std::string& address) {
  std::optional<std::string> encoded = web_address(address);
  auto parsed = encoded ? boost::urls::parse_uri(*encoded) : boost::system::result<boost::urls::url_view>();
  const bool web = encoded && parsed &&
                   (parsed->scheme_id() == boost::urls::scheme::http ||
                    parsed->scheme_id() == boost::urls::scheme::https) &&
                   parsed->has_authority() && !parsed->encoded_host().empty();
  if (!web) return Error::invalid_request("The reader needs an http:// or https:// address");
  // A port no connection can have is refused here, not by the fetch behind the service.
  if (!usable_port(parsed->port())) return Error::invalid_request("The reader's address names a port outside 1 to 65535");
  return json::write(JinaReaderRequest{std::move(*encoded)});
}

// ---- response mapping

Result<text_answers::Answer> JinaProvider::decode_embed_answer(std::string_view body) {
  return text_answers::embedding_answer<JinaEmbedResponse>(body);
}

Result<text_answers::Answer> JinaProvider::decode_rerank_answer(std::string_view body) {
  Result<JinaRerankResponse> reply = json::read<JinaRerankResponse>(body);
  if (!reply) return std::move(reply).error();
  std::vector<text_answers::RerankLine> lines;
  for (JinaRerankResult& result : reply->results) {
    std::string document = result.document ? result.document->text.value_or("") : std::string();
    lines.push_back({result.index, std::move(document), result.relevance_score});
  }
  return text_answers::Answer{text_answers::format_rerank_answer(lines), text_answers::usage_from(reply->usage)};
}

// ---- calls

Task<Result<text_answers::Answer>> JinaProvider::answer(const std::string& model, std::string text) const {
  const Mode mode = mode_of(model);
  if (mode == Mode::Reader) {
    Result<std::string> body = reader_body(text);
    if (!body) co_return std::move(body).error();
    http::HttpRequest post = providers::Engine::json_post(std::string(kJinaReaderUrl), std::move(*body));
    Result<http::HttpResponse> reply = co_await reader_.exchange(std::move(post));
    if (!reply) co_return std::move(reply).error();
    co_return text_answers::Answer{reply->text(), {}};
  }
  if (mode == Mode::Rerank) {
    // Without documents to rank, the text is embedded instead.
    if (std::optional<text_answers::RerankInput> input = text_answers::split_rerank_input(text)) {
      std::string url = api_url("/rerank");
      std::string body = rerank_body(model, std::move(input->query), std::move(input->documents));
      co_return co_await api_.post<text_answers::Answer>(std::move(url), std::move(body), &decode_rerank_answer);
    }
  }
  std::string url = api_url("/embeddings");
  std::string body = embed_body(model, text);
  co_return co_await api_.post<text_answers::Answer>(std::move(url), std::move(body), &decode_embed_answer);
}

Task<Result<CompletionResponse>> JinaProvider::complete_checked(CompletionRequest request) const {
  return text_answers::complete_with(std::move(request), [this](const std::string& model, std::string text) {
    return answer(model, std::move(text));
  });
}

Task<Result<CompletionStream>> JinaProvider::complete_stream_checked(CompletionRequest request) const {
  return text_answers::replayed(complete_checked(std::move(request)));
}

}  // namespace vantor
