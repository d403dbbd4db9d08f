// The Python classes of content moderation and text classification, and the client operations
// that answer with them.
//
//   ModerationRequest, ClassificationRequest   hold the core requests themselves (their settings
//                      without a Python attribute stay absent), so the client copies them out whole
//   ModerationScores   eleven category scores; Python reads and sets hate, sexual and violence
//   ModerationResponse the scores and the provider's flag, stored as given (never derived)
//   ClassificationResult, ClassificationResponse   label and 64-bit confidence; `results`
//
// Requests and results never change; the scores and the responses' fields are replaced through
// setters. Every getter hands out new objects built from copies.
#pragma once

#include <string>
#include <vector>

#include "client/client.hpp"
#include "core/result.hpp"
#include "core/text_analysis.hpp"
#include "glue/glue.hpp"
#include "runtime/task.hpp"

namespace vantor::py {

// The categories of a moderation service, in their fixed order. Python has attributes for hate,
// sexual and violence only; the others are 0.0 in every value Python builds.
struct ModerationScores {
  double hate = 0;
  double hate_threatening = 0;
  double harassment = 0;
  double harassment_threatening = 0;
  double self_harm = 0;
  double self_harm_intent = 0;
  double self_harm_instructions = 0;
  double sexual = 0;
  double sexual_minors = 0;
  double violence = 0;
  double violence_graphic = 0;

  // The largest of the eleven; NaN scores are passed over unless every one is NaN.
  double max_score() const noexcept;
};

// The scores and the flag as Python sees them (not the core's vantor::ModerationResponse).
struct ModerationResponse {
  ModerationScores scores;
  bool flagged = false;
};

// Label and confidence widened for Python (not the core's vantor::ClassificationResult and
// vantor::ClassificationResponse).
struct ClassificationResult {
  std::string label;
  double confidence = 0;
};

struct ClassificationResponse {
  std::vector<ClassificationResult> results;
};

// The client operations of moderation and classification in the Python records: the core
// operations, their answers converted in the task (32-bit values widened exactly; results in the
// provider's order; the core answers' model texts dropped).
namespace text_analysis {

Task<Result<ModerationResponse>> moderate_text(SharedClient client, vantor::ModerationRequest request);
Task<Result<ModerationResponse>> moderate_text_with_provider(SharedClient client, std::string provider_name,
                                                            vantor::ModerationRequest request);
Task<Result<ClassificationResponse>> classify_text(SharedClient client, vantor::ClassificationRequest request);
Task<Result<ClassificationResponse>> classify_text_with_provider(SharedClient client, std::string provider_name,
                                                                vantor::ClassificationRequest request);

}  // namespace text_analysis
}  // namespace vantor::py

template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ModerationRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::ModerationScores>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::ModerationResponse>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::ClassificationRequest>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::ClassificationResult>::spec;
template <>
const vantor::py::glue::ClassSpec vantor::py::glue::Class<vantor::py::ClassificationResponse>::spec;
