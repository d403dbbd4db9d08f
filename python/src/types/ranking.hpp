// The Python classes of document ranking and of reranking search results, and the client
// operations that answer with them.
//
//   RankingRequest    holds the core RankingRequest itself (its two settings without a Python
//                     attribute stay absent and true), so the client copies it out whole
//   RerankingRequest  the same fields with `top_n`; becomes a core RankingRequest with top_k = top_n
//   RankedDocument, RerankedResult   one result: index, document text, 64-bit score
//   RankingResponse, RerankingResponse   `results`, replaced whole through the setter
//
// Requests and results never change; every getter hands out new objects built from copies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "core/result.hpp"
#include "core/text_analysis.hpp"
#include "glue/glue.hpp"
#include "runtime/task.hpp"

namespace vantor::py {

struct RerankingRequest {
  std::string model;
  std::string query;
  std::vector<std::string> documents;
  std::optional<std::uint64_t> top_n;
};

struct RankedDocument {
  std::uint64_t index = 0;
  std::string document;
  double score = 0;
};

struct RerankedResult {
  std::uint64_t index = 0;
  std::string document;
  double relevance_score = 0;
};

// The results as Python sees them (not the core's vantor::RankingResponse).
struct RankingResponse {
  std::vector<RankedDocument> results;
};

struct RerankingResponse {
  std::vector<RerankedResult> results;
};

// The client operations of ranking in the Python records: the core operations, their answers
// converted in the task (results in the provider's order; an absent document becomes "", the
// 32-bit score is widened exactly). Reranking is routed ranking of the same core request.
namespace text_analysis {

Task<Result<RankingResponse>> rank_documents(SharedClient client, vantor::RankingRequest request);
Task<Result<RankingResponse>> rank_documents_with_provider(SharedClient client, std::string provider_name,
                                                          vantor::RankingRequest request);
Task<Result<RerankingResponse>> rerank_results(SharedClient client, RerankingRequest request);

}  // namespace text_analysis
}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::RankingRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::RankedDocument>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::RankingResponse>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::RerankingRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::RerankedResult>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::RerankingResponse>::spec;
