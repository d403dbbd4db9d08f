/*
 * Gives Python six classes for ranking and reranking, and runs the three operations behind them.
 * Python reaches the small functions here through the method, property and slot tables, which the
 * ClassSpec definitions at the end gather per class. An operation awaits the core ranking call and
 * hands its answer to converted, which passes an error on or turns the core results into the
 * records Python sees. Requests change by copying: a with_ function returns a new value and leaves
 * its receiver as it was.
 */
#include "types/ranking.hpp"

#include <cstddef>
#include <string_view>
#include <utility>

#include "client/operations.hpp"
#include "types/quoted.hpp"
#include "types/result_list.hpp"
#include "types/score_text.hpp"

namespace vantor::py {
namespace {

// Tests presence, not value: 0 gives "Some(0)", and only an absent count gives "None".
std::string optional_count(const std::optional<std::uint64_t>& count) {
  return count ? "Some(" + std::to_string(*count) + ")" : "None";
}

// The fields both requests show, in their order: the model as stored, the query cut to 50 bytes
// (at a character boundary), the number of documents.
std::string request_fields(std::string_view model, std::string_view query, std::size_t documents) {
  // Neither text is escaped, unlike with quoted_text; preview's default limit does the cutting. A
  // 60-byte ASCII query shows its first 50 bytes and "...", while one of exactly 50 bytes shows
  // whole.
  return "model='" + std::string(model) + "', query='" + preview(query) + "', documents=" + std::to_string(documents);
}

// ---- RankingRequest ------------------------------------------------------------------------------

vantor::RankingRequest make_ranking_request(const glue::Args& args) {
  // Positions 0 to 2 follow the signature in the class's doc text. top_k is not an argument, so it
  // keeps the core type's default until with_top_k sets it.
  vantor::RankingRequest request;
  request.model = args.get<std::string>(0);
  request.query = args.get<std::string>(1);
  request.documents = args.get<std::vector<std::string>>(2);
  return request;
}

vantor::RankingRequest with_top_k(const vantor::RankingRequest& self, const glue::Args& args) {
  // Converting before copying means a bad argument ends the call before the documents are copied.
  // No bound is checked here, so 0 is stored like any other count.
  const std::uint64_t top_k = args.get<std::uint64_t>(0);
  vantor::RankingRequest copy = self;
  copy.top_k = top_k;
  return copy;
}

// The view points into the request and is valid only while that request lives unchanged, so the
// Python string must be built before the request is let go.
std::string_view ranking_query(const vantor::RankingRequest& request) { return request.query; }
// A reference spares a copy of the whole vector before the Python list is built from it. Changing
// that list in Python leaves the request as it is.
const std::vector<std::string>& ranking_documents(const vantor::RankingRequest& request) { return request.documents; }
std::optional<std::uint64_t> ranking_top_k(const vantor::RankingRequest& request) { return request.top_k; }

std::string ranking_request_repr(const vantor::RankingRequest& request) {
  // Two documents and no limit give RankingRequest(model='m', query='q', documents=2, top_k=None).
  return "RankingRequest(" + request_fields(request.model, request.query, request.documents.size()) +
         ", top_k=" + optional_count(request.top_k) + ")";
}

// The doc text opens with the signature, then "\n--\n\n". CPython splits it there into
// __text_signature__ and __doc__, so that separator must stay exact.
constexpr glue::MethodDef kRankingRequestMethods[] = {
    glue::method<&with_top_k>("with_top_k",
                              "with_top_k($self, top_k)\n--\n\nSet the number of top results to return."),
};

// The model has no getter, so Python sees it only in the repr.
constexpr glue::PropertyDef kRankingRequestProperties[] = {
    glue::getter<&ranking_query>("query", ""),
    glue::getter<&ranking_documents>("documents", ""),
    glue::getter<&ranking_top_k>("top_k", ""),
};

constexpr glue::SlotDef kRankingRequestSlots[] = {glue::repr<&ranking_request_repr>()};

// ---- RerankingRequest ----------------------------------------------------------------------------

RerankingRequest make_reranking_request(const glue::Args& args) {
  RerankingRequest request;
  request.model = args.get<std::string>(0);
  request.query = args.get<std::string>(1);
  request.documents = args.get<std::vector<std::string>>(2);
  return request;
}

// The counterpart of with_top_k; the value reaches the core as top_k when rerank_results builds
// its request.
RerankingRequest with_top_n(const RerankingRequest& self, const glue::Args& args) {
  const std::uint64_t top_n = args.get<std::uint64_t>(0);
  RerankingRequest copy = self;
  copy.top_n = top_n;
  return copy;
}

std::string_view reranking_query(const RerankingRequest& request) { return request.query; }
std::optional<std::uint64_t> reranking_top_n(const RerankingRequest& request) { return request.top_n; }

std::string reranking_request_repr(const RerankingRequest& request) {
  return "RerankingRequest(" + request_fields(request.model, request.query, request.documents.size()) +
         ", top_n=" + optional_count(request.top_n) + ")";
}

constexpr glue::MethodDef kRerankingRequestMethods[] = {
    glue::method<&with_top_n>("with_top_n",
                              "with_top_n($self, top_n)\n--\n\nSet the number of top results to return."),
};

// The documents have no getter here, unlike on RankingRequest; the repr shows just their number.
constexpr glue::PropertyDef kRerankingRequestProperties[] = {
    glue::getter<&reranking_query>("query", ""),
    glue::getter<&reranking_top_n>("top_n", ""),
};

constexpr glue::SlotDef kRerankingRequestSlots[] = {glue::repr<&reranking_request_repr>()};

// ---- RankedDocument and RerankedResult ------------------------------------------------------------

RankedDocument make_ranked_document(const glue::Args& args) {
  // Serves results built by hand in Python; those from the core come through as_ranked_document.
  // The index is not checked against a document list, since none is known here.
  RankedDocument document;
  document.index = args.get<std::uint64_t>(0);
  document.document = args.get<std::string>(1);
  document.score = args.get<double>(2);
  return document;
}

std::uint64_t document_index(const RankedDocument& document) { return document.index; }
std::string_view document_text(const RankedDocument& document) { return document.document; }
double document_score(const RankedDocument& document) { return document.score; }

// doc_len counts bytes, not characters: "naïve" has five letters but takes 6 bytes in UTF-8, so
// the number can exceed what len() gives in Python.
std::string ranked_document_repr(const RankedDocument& document) {
  return "RankedDocument(index=" + std::to_string(document.index) + ", score=" + four_decimals(document.score) +
         ", doc_len=" + std::to_string(document.document.size()) + ")";
}

constexpr glue::PropertyDef kRankedDocumentProperties[] = {
    glue::getter<&document_index>("index", ""),
    glue::getter<&document_text>("document", ""),
    glue::getter<&document_score>("score", ""),
};

constexpr glue::SlotDef kRankedDocumentSlots[] = {glue::repr<&ranked_document_repr>()};

RerankedResult make_reranked_result(const glue::Args& args) {
  RerankedResult result;
  result.index = args.get<std::uint64_t>(0);
  // The text must be given and must convert, even though no attribute returns it.
  result.document = args.get<std::string>(1);
  result.relevance_score = args.get<double>(2);
  return result;
}

std::uint64_t result_index(const RerankedResult& result) { return result.index; }
double result_relevance_score(const RerankedResult& result) { return result.relevance_score; }

std::string reranked_result_repr(const RerankedResult& result) {
  // The document is left out, its length included, and relevance_score appears under the shorter
  // label "score".
  return "RerankedResult(index=" + std::to_string(result.index) + ", score=" + four_decimals(result.relevance_score) +
         ")";
}

// The document is kept (and copied) but has no attribute.
constexpr glue::PropertyDef kRerankedResultProperties[] = {
    glue::getter<&result_index>("index", ""),
    glue::getter<&result_relevance_score>("relevance_score", ""),
};

constexpr glue::SlotDef kRerankedResultSlots[] = {glue::repr<&reranked_result_repr>()};

// ---- RankingResponse and RerankingResponse ------------------------------------------------------

using RankingMembers = ResultListMembers<RankingResponse>;
using RerankingMembers = ResultListMembers<RerankingResponse>;

std::string ranking_response_repr(const RankingResponse& response) {
  return "RankingResponse(count=" + std::to_string(response.results.size()) + ")";
}

std::string reranking_response_repr(const RerankingResponse& response) {
  return "RerankingResponse(count=" + std::to_string(response.results.size()) + ")";
}

constexpr glue::MethodDef kRankingResponseMethods[] = {
    glue::method<&RankingMembers::first>("first", "first(self)\n--\n\nGet top result."),
};

// Only results has a setter; count is read-only and follows the list.
constexpr glue::PropertyDef kRankingResponseProperties[] = {
    glue::getter<&RankingMembers::count>("count", "Get number of ranked documents."),
    glue::property<&RankingMembers::results, &RankingMembers::set_results>("results", ""),
};

constexpr glue::SlotDef kRankingResponseSlots[] = {glue::repr<&ranking_response_repr>()};

constexpr glue::MethodDef kRerankingResponseMethods[] = {
    glue::method<&RerankingMembers::first>("first", "first(self)\n--\n\nGet top result."),
};

constexpr glue::PropertyDef kRerankingResponseProperties[] = {
    glue::getter<&RerankingMembers::count>("count", "Get number of results."),
    glue::property<&RerankingMembers::results, &RerankingMembers::set_results>("results", ""),
};

constexpr glue::SlotDef kRerankingResponseSlots[] = {glue::repr<&reranking_response_repr>()};

// ---- from the core answer ---------------------------------------------------------------------------

RankedDocument as_ranked_document(vantor::RankedResult&& result) {
  // value_or on an rvalue optional moves the text out instead of copying it. The widened score
  // keeps the float's own value, so 0.1f becomes about 0.100000001. The braces fill fields by
  // position and depend on the declaration order in RankedDocument.
  return RankedDocument{result.index, std::move(result.document).value_or(""), static_cast<double>(result.score)};
}

RerankedResult as_reranked_result(vantor::RankedResult&& result) {
  return RerankedResult{result.index, std::move(result.document).value_or(""), static_cast<double>(result.score)};
}

// The results in the provider's order, one element each; the core answer's other fields are dropped.
template <class Response, auto convert>
Result<Response> converted(Result<vantor::RankingResponse> answer) {
  // The core's error is handed on as it is, before a response is made, so a failed call gives no
  // partial list.
  if (!answer) return std::move(answer).error();
  Response response;
  response.results.reserve(answer->results.size());
  // The answer is this function's own parameter, so its results can be emptied while they are
  // converted. No results give an empty response, not an error.
  for (vantor::RankedResult& result : answer->results) response.results.push_back(convert(std::move(result)));
  return response;
}

}  // namespace

namespace text_analysis {

// The parameters are taken by value so that the coroutine frame owns them while it is suspended; a
// reference could outlive the caller's object.
Task<Result<RankingResponse>> rank_documents(SharedClient client, vantor::RankingRequest request) {
  Result<vantor::RankingResponse> answer =
      co_await vantor::operations::rank_documents(std::move(client), std::move(request));
  co_return converted<RankingResponse, &as_ranked_document>(std::move(answer));
}

Task<Result<RankingResponse>> rank_documents_with_provider(SharedClient client, std::string provider_name,
                                                          vantor::RankingRequest request) {
  // The provider name goes to the core without a check here; apart from it, the steps are those of
  // rank_documents.
  Result<vantor::RankingResponse> answer = co_await vantor::operations::rank_documents_with_provider(
      std::move(client), std::move(provider_name), std::move(request));
  co_return converted<RankingResponse, &as_ranked_document>(std::move(answer));
}

// Ranking under another name: the core request is the one a RankingRequest with the same fields
// gives, top_n in the place of top_k.
Task<Result<RerankingResponse>> rerank_results(SharedClient client, RerankingRequest request) {
  vantor::RankingRequest ranking;
  ranking.model = std::move(request.model);
  ranking.query = std::move(request.query);
  ranking.documents = std::move(request.documents);
  // An absent top_n stays absent and 3 becomes 3. The fields not set here keep the core's
  // defaults, as they do in make_ranking_request, which keeps the two requests equal.
  ranking.top_k = request.top_n;
  Result<vantor::RankingResponse> answer =
      co_await vantor::operations::rank_documents(std::move(client), std::move(ranking));
  co_return converted<RerankingResponse, &as_reranked_result>(std::move(answer));
}

}  // namespace text_analysis

// The tables named here have static storage duration, so they last as long as the specification.
// Designated initializers must follow the member order of ClassSpec; a member that is left out
// takes its default.
template <>
const glue::ClassSpec glue::Class<vantor::RankingRequest>::spec = {
    .name = "RankingRequest",
    .doc = "RankingRequest(model, query, documents)\n--\n\nRequest for document ranking.",
    .constructor = glue::constructor<&make_ranking_request>(),
    .methods = kRankingRequestMethods,
    .properties = kRankingRequestProperties,
    .slots = kRankingRequestSlots,
};

template <>
const glue::ClassSpec glue::Class<RankedDocument>::spec = {
    .name = "RankedDocument",
    .doc = "RankedDocument(index, document, score)\n--\n\nRanking result with score.",
    .constructor = glue::constructor<&make_ranked_document>(),
    .properties = kRankedDocumentProperties,
    .slots = kRankedDocumentSlots,
};

// The signature takes no arguments, so Python code that builds a response itself fills it through
// the results setter.
template <>
const glue::ClassSpec glue::Class<RankingResponse>::spec = {
    .name = "RankingResponse",
    .doc = "RankingResponse()\n--\n\nResponse from ranking request.",
    .constructor = glue::constructor<&RankingMembers::make>(),
    .methods = kRankingResponseMethods,
    .properties = kRankingResponseProperties,
    .slots = kRankingResponseSlots,
};

template <>
const glue::ClassSpec glue::Class<RerankingRequest>::spec = {
    .name = "RerankingRequest",
    .doc = "RerankingRequest(model, query, documents)\n--\n\nRequest for reranking search results.",
    .constructor = glue::constructor<&make_reranking_request>(),
    .methods = kRerankingRequestMethods,
    .properties = kRerankingRequestProperties,
    .slots = kRerankingRequestSlots,
};

template <>
const glue::ClassSpec glue::Class<RerankedResult>::spec = {
    .name = "RerankedResult",
    .doc = "RerankedResult(index, document, relevance_score)\n--\n\nReranked result.",
    .constructor = glue::constructor<&make_reranked_result>(),
    .properties = kRerankedResultProperties,
    .slots = kRerankedResultSlots,
};

// Shares its constructor, list access and setter with RankingResponse through ResultListMembers,
// so a change in that template reaches both classes.
template <>
const glue::ClassSpec glue::Class<RerankingResponse>::spec = {
    .name = "RerankingResponse",
    .doc = "RerankingResponse()\n--\n\nResponse from reranking request.",
    .constructor = glue::constructor<&RerankingMembers::make>(),
    .methods = kRerankingResponseMethods,
    .properties = kRerankingResponseProperties,
    .slots = kRerankingResponseSlots,
};

}  // namespace vantor::py
