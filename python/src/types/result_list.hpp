// The members shared by the response classes that hold one list of results (RankingResponse,
// RerankingResponse, ClassificationResponse): a constructor without arguments, the count, the
// list (a getter and a setter that replaces it whole) and its first element.
//
//   using Members = ResultListMembers<RankingResponse>;
//   glue::property<&Members::results, &Members::set_results>("results", "")
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "glue/glue.hpp"

namespace vantor::py {

template <class Response>
struct ResultListMembers {
  using Element = typename decltype(Response::results)::value_type;

  static Response make(const glue::Args& /*unused*/) { return Response{}; }
  static std::size_t count(const Response& response) { return response.results.size(); }
  static const std::vector<Element>& results(const Response& response) { return response.results; }
  // The new list is converted (every item checked) before the receiver is borrowed: a refused
  // value leaves the response as it was.
  static void set_results(Response& response, std::vector<Element> results) { response.results = std::move(results); }
  // The first in the stored order, whatever the scores say.
  static std::optional<Element> first(const Response& response) {
    if (response.results.empty()) return std::nullopt;
    return response.results.front();
  }
};

}  // namespace vantor::py
