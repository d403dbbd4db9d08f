/*
 * Builds the Python classes of moderation and classification and turns the core client's answers
 * into the records behind them. For each class, small free functions serve as constructor,
 * getters, setters and representation; constexpr tables gather their addresses, and the `spec`
 * definitions at the end hand those tables to the glue. Client calls take the other path: a
 * coroutine in `text_analysis` awaits the core operation, then a `converted` overload copies the
 * answer into the Python record or passes its error on. The two paths meet only in the record
 * types.
 */
#include "types/moderation.hpp"

#include <cmath>
#include <string_view>
#include <utility>

#include "client/operations.hpp"
#include "types/result_list.hpp"
#include "types/score_text.hpp"

namespace vantor::py {

double ModerationScores::max_score() const noexcept {
  // The fields are listed by hand, so a category added to the struct must be added here too, or
  // `max_score` and both representations that use it will ignore it.
  const double scores[] = {
      hate,      hate_threatening, harassment, harassment_threatening, self_harm, self_harm_intent,
      self_harm_instructions, sexual, sexual_minors, violence, violence_graphic,
  };
  // Starting from a real score instead of 0 lets the result be negative or NaN when the scores
  // leave nothing larger.
  double largest = scores[0];
  for (double score : scores) {
    // A comparison with NaN is false, so a NaN score never displaces a number, while a NaN held in
    // `largest` gives way to whatever comes next. With NaN, 0.2, 0.1 the value goes NaN, 0.2, 0.2.
    if (score > largest || std::isnan(largest)) largest = score;
  }
  return largest;
}

namespace {

// Lower-case words, unlike Python's own True and False; the representations share this spelling.
const char* true_or_false(bool value) { return value ? "true" : "false"; }

// ---- ModerationRequest ----------------------------------------------------------------------------

vantor::ModerationRequest make_moderation_request(const glue::Args& args) {
  // The argument positions follow the signature in the class's doc text: 0 is the model, 1 the
  // text. Fields not set here keep the defaults of the core request.
  vantor::ModerationRequest request;
  request.model = args.get<std::string>(0);
  request.text = args.get<std::string>(1);
  return request;
}

// The view points into the request's own string, so it must not outlive the request.
std::string_view moderation_text(const vantor::ModerationRequest& request) { return request.text; }

// Shows the size of the text and not the text itself, which keeps the representation short for
// long input. The size counts the chars of the std::string.
std::string moderation_request_repr(const vantor::ModerationRequest& request) {
  return "ModerationRequest(model='" + request.model + "', text_len=" + std::to_string(request.text.size()) + ")";
}

// Only `text` can be read back; the model appears in the representation but has no attribute.
constexpr glue::PropertyDef kModerationRequestProperties[] = {
    glue::getter<&moderation_text>("text", ""),
};

constexpr glue::SlotDef kModerationRequestSlots[] = {glue::repr<&moderation_request_repr>()};

// ---- ModerationScores ------------------------------------------------------------------------------

ModerationScores make_scores(const glue::Args& /*unused*/) { return ModerationScores{}; }

// The member pointer is a template argument, so each category gets a function of its own whose
// address can be given to `glue::property` at compile time.
template <double ModerationScores::*category>
double score(const ModerationScores& scores) {
  return scores.*category;
}

// Stores the value as it comes, with no range check; NaN and negative numbers are kept, and
// `max_score` copes with both.
template <double ModerationScores::*category>
void set_score(ModerationScores& scores, double value) {
  scores.*category = value;
}

double max_score(const ModerationScores& scores) { return scores.max_score(); }

// The flag shown here is computed from the scores; a response's own flag is the provider's.
std::string scores_repr(const ModerationScores& scores) {
  // The limit is strict and applied to the unrounded value: a largest score of 0.5 shows
  // flagged=false, 0.51 shows true. If every score is NaN the comparison fails and the flag shows
  // false.
  const double largest = scores.max_score();
  return "ModerationScores(max=" + four_decimals(largest) + ", flagged=" + true_or_false(largest > 0.5) + ")";
}

constexpr glue::MethodDef kScoresMethods[] = {
    glue::method<&max_score>("max_score", "max_score(self)\n--\n\nGet highest category score."),
};

// Categories without an attribute still count in `max_score`. An answer with harassment 0.9 and
// hate 0.1 reports 0.9, though Python can read only the 0.1.
constexpr glue::PropertyDef kScoresProperties[] = {
    glue::property<&score<&ModerationScores::hate>, &set_score<&ModerationScores::hate>>("hate", ""),
    glue::property<&score<&ModerationScores::sexual>, &set_score<&ModerationScores::sexual>>("sexual", ""),
    glue::property<&score<&ModerationScores::violence>, &set_score<&ModerationScores::violence>>("violence", ""),
};

constexpr glue::SlotDef kScoresSlots[] = {glue::repr<&scores_repr>()};

// ---- ModerationResponse ----------------------------------------------------------------------------

ModerationResponse make_verdict(const glue::Args& args) {
  // The constructor takes the flag alone; the scores start at zero and are filled in later through
  // the `scores` setter.
  ModerationResponse verdict;
  verdict.flagged = args.get<bool>(0);
  return verdict;
}

bool verdict_flagged(const ModerationResponse& verdict) { return verdict.flagged; }
// Returned by value, so in Python `r.scores.hate = 0.9` changes a copy and leaves `r` as it was.
// To change the response, edit the copy and assign it back to `r.scores`.
ModerationScores verdict_scores(const ModerationResponse& verdict) { return verdict.scores; }
// Replaces all eleven scores at once and leaves `flagged` alone, so the two may disagree
// afterwards.
void set_verdict_scores(ModerationResponse& verdict, ModerationScores scores) { verdict.scores = scores; }

std::string verdict_repr(const ModerationResponse& verdict) {
  return std::string("ModerationResponse(flagged=") + true_or_false(verdict.flagged) +
         ", max_score=" + four_decimals(verdict.scores.max_score()) + ")";
}

constexpr glue::PropertyDef kVerdictProperties[] = {
    glue::getter<&verdict_flagged>("flagged", ""),
    glue::property<&verdict_scores, &set_verdict_scores>("scores", ""),
};

constexpr glue::SlotDef kVerdictSlots[] = {glue::repr<&verdict_repr>()};

// ---- ClassificationRequest -------------------------------------------------------------------------

vantor::ClassificationRequest make_classification_request(const glue::Args& args) {
  // Same order as the doc text, with the labels third. The list arrives as a vector of strings
  // owned by the request.
  vantor::ClassificationRequest request;
  request.model = args.get<std::string>(0);
  request.text = args.get<std::string>(1);
  request.labels = args.get<std::vector<std::string>>(2);
  return request;
}

// Returns a reference to avoid one more vector copy on the C++ side; it is valid only as long as
// the request.
const std::vector<std::string>& classification_labels(const vantor::ClassificationRequest& request) {
  return request.labels;
}

std::string classification_request_repr(const vantor::ClassificationRequest& request) {
  return "ClassificationRequest(model='" + request.model + "', text_len=" + std::to_string(request.text.size()) +
         ", labels=" + std::to_string(request.labels.size()) + ")";
}

constexpr glue::PropertyDef kClassificationRequestProperties[] = {
    glue::getter<&classification_labels>("labels", ""),
};

constexpr glue::SlotDef kClassificationRequestSlots[] = {glue::repr<&classification_request_repr>()};

// ---- ClassificationResult --------------------------------------------------------------------------

ClassificationResult make_classified_label(const glue::Args& args) {
  // The confidence is read as a double and never passes through the core's 32-bit type, so a value
  // given in Python keeps its full precision.
  ClassificationResult result;
  result.label = args.get<std::string>(0);
  result.confidence = args.get<double>(1);
  return result;
}

std::string_view label_text(const ClassificationResult& result) { return result.label; }
double label_confidence(const ClassificationResult& result) { return result.confidence; }

std::string classified_label_repr(const ClassificationResult& result) {
  return "ClassificationResult(label='" + result.label + "', confidence=" + four_decimals(result.confidence) + ")";
}

// Getters without setters are what make a result immutable from Python.
constexpr glue::PropertyDef kClassifiedLabelProperties[] = {
    glue::getter<&label_text>("label", ""),
    glue::getter<&label_confidence>("confidence", ""),
};

constexpr glue::SlotDef kClassifiedLabelSlots[] = {glue::repr<&classified_label_repr>()};

// ---- ClassificationResponse ------------------------------------------------------------------------

using ClassificationMembers = ResultListMembers<ClassificationResponse>;

std::string classification_response_repr(const ClassificationResponse& response) {
  return "ClassificationResponse(count=" + std::to_string(response.results.size()) + ")";
}

// `top` is bound to the shared helper `first`. Nothing in this code sorts by confidence, so the
// order in which `results` is stored matters.
constexpr glue::MethodDef kClassificationResponseMethods[] = {
    glue::method<&ClassificationMembers::first>("top", "top(self)\n--\n\nGet top classification."),
};

constexpr glue::PropertyDef kClassificationResponseProperties[] = {
    glue::getter<&ClassificationMembers::count>("count", "Get number of classifications."),
    glue::property<&ClassificationMembers::results, &ClassificationMembers::set_results>("results", ""),
};

constexpr glue::SlotDef kClassificationResponseSlots[] = {glue::repr<&classification_response_repr>()};

// ---- from the core answers -------------------------------------------------------------------------

// The five categories a core answer carries keep their places; the other six stay 0.0.
Result<ModerationResponse> converted(Result<vantor::ModerationResponse> answer) {
  // The error must be checked before `answer->` is used. It is moved out alone because the core
  // Result and the returned one are different types.
  if (!answer) return std::move(answer).error();
  // This reference stays valid because `answer` is a by-value parameter that lives until the
  // function returns.
  const ModerationCategoryScores& core = answer->scores;
  ModerationResponse verdict;
  verdict.flagged = answer->flagged;
  verdict.scores.hate = core.hate;
  verdict.scores.harassment = core.harassment;
  verdict.scores.self_harm = core.self_harm;
  verdict.scores.sexual = core.sexual;
  verdict.scores.violence = core.violence;
  return verdict;
}

Result<ClassificationResponse> converted(Result<vantor::ClassificationResponse> answer) {
  if (!answer) return std::move(answer).error();
  ClassificationResponse response;
  // Reserving the known size up front spares the loop any reallocation.
  response.results.reserve(answer->results.size());
  // The loop variable is a non-const reference so that each label can be moved out of the answer,
  // which this function owns and drops afterwards.
  for (vantor::ClassificationResult& result : answer->results) {
    // Widening keeps the 32-bit value and not its short decimal: a confidence of 0.7f reads in
    // Python as about 0.69999999.
    response.results.push_back(ClassificationResult{std::move(result.label), static_cast<double>(result.confidence)});
  }
  return response;
}

}  // namespace

namespace text_analysis {

// Parameters are taken by value so that the coroutine frame owns them across the suspension;
// references could dangle once the caller has gone on.
Task<Result<ModerationResponse>> moderate_text(SharedClient client, vantor::ModerationRequest request) {
  // The `vantor::` prefix is needed, since the plain name here means the Python record. The
  // argument's type then picks the `converted` overload.
  Result<vantor::ModerationResponse> answer =
      co_await vantor::operations::moderate_text(std::move(client), std::move(request));
  co_return converted(std::move(answer));
}

Task<Result<ModerationResponse>> moderate_text_with_provider(SharedClient client, std::string provider_name,
                                                            vantor::ModerationRequest request) {
  Result<vantor::ModerationResponse> answer = co_await vantor::operations::moderate_text_with_provider(
      std::move(client), std::move(provider_name), std::move(request));
  co_return converted(std::move(answer));
}

// A failed request is not thrown here; its error travels in the returned Result, as in the
// moderation calls.
Task<Result<ClassificationResponse>> classify_text(SharedClient client, vantor::ClassificationRequest request) {
  Result<vantor::ClassificationResponse> answer =
      co_await vantor::operations::classify_text(std::move(client), std::move(request));
  co_return converted(std::move(answer));
}

Task<Result<ClassificationResponse>> classify_text_with_provider(SharedClient client, std::string provider_name,
                                                                vantor::ClassificationRequest request) {
  Result<vantor::ClassificationResponse> answer = co_await vantor::operations::classify_text_with_provider(
      std::move(client), std::move(provider_name), std::move(request));
  co_return converted(std::move(answer));
}

}  // namespace text_analysis

// The first line of the doc text, up to the `--`, is the form CPython reads as a signature, so
// keep it in step with the positions the constructor function reads. A table left out, such as
// `.methods` here, takes its default.
template <>
const glue::ClassSpec glue::Class<vantor::ModerationRequest>::spec = {
    .name = "ModerationRequest",
    .doc = "ModerationRequest(model, text)\n--\n\nRequest for content moderation.",
    .constructor = glue::constructor<&make_moderation_request>(),
    .properties = kModerationRequestProperties,
    .slots = kModerationRequestSlots,
};

template <>
const glue::ClassSpec glue::Class<ModerationScores>::spec = {
    .name = "ModerationScores",
    .doc = "ModerationScores()\n--\n\nModeration category scores.",
    .constructor = glue::constructor<&make_scores>(),
    .methods = kScoresMethods,
    .properties = kScoresProperties,
    .slots = kScoresSlots,
};

template <>
const glue::ClassSpec glue::Class<ModerationResponse>::spec = {
    .name = "ModerationResponse",
    .doc = "ModerationResponse(flagged)\n--\n\nResponse from moderation request.",
    .constructor = glue::constructor<&make_verdict>(),
    .properties = kVerdictProperties,
    .slots = kVerdictSlots,
};

template <>
const glue::ClassSpec glue::Class<vantor::ClassificationRequest>::spec = {
    .name = "ClassificationRequest",
    .doc = "ClassificationRequest(model, text, labels)\n--\n\nRequest for text classification.",
    .constructor = glue::constructor<&make_classification_request>(),
    .properties = kClassificationRequestProperties,
    .slots = kClassificationRequestSlots,
};

template <>
const glue::ClassSpec glue::Class<ClassificationResult>::spec = {
    .name = "ClassificationResult",
    .doc = "ClassificationResult(label, confidence)\n--\n\nClassification result with label and confidence.",
    .constructor = glue::constructor<&make_classified_label>(),
    .properties = kClassifiedLabelProperties,
    .slots = kClassifiedLabelSlots,
};

// The constructor is documented without arguments; `results` is assigned through its property or
// filled by `converted`.
template <>
const glue::ClassSpec glue::Class<ClassificationResponse>::spec = {
    .name = "ClassificationResponse",
    .doc = "ClassificationResponse()\n--\n\nResponse from classification request.",
    .constructor = glue::constructor<&ClassificationMembers::make>(),
    .methods = kClassificationResponseMethods,
    .properties = kClassificationResponseProperties,
    .slots = kClassificationResponseSlots,
};

}  // namespace vantor::py
