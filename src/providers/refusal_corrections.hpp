// A refusal the client can correct is corrected once a call. When a service refuses a field the
// client chose or could have left out, the maker's error mapping reads it onto the error
// (Error::refusal: the field, the values taken instead and the value refused, or the route that
// takes what chat completions refused), from the service's structure or, where it gives none, its
// words. The provider keeps that for the model, lays it over the model's rules by its maker's one
// list of corrections, and sends once more by the corrected rules; every later call to the model
// starts from them. The planned provider base (providers/planned_provider.hpp) is the one caller
// of send_correcting: the call's plan is made there once, what the plan cannot send is refused by
// it (unsent), the body is built from it, and the correction re-plans from it. What is read here
// is the error's refusal only: no service's words.
//
// A refusal whose correction would send the same request again (a field the caller set by its
// extra fields, a form the rules already left) stays the error it is, and so does a refusal of
// what no correction names (the caller's tools, messages).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_value.hpp"
#include "core/request.hpp"
#include "core/result.hpp"
#include "runtime/answered_at_once.hpp"
#include "runtime/task.hpp"

namespace vantor::providers {

// What a provider's models were found to refuse, kept for the provider's life. Thread-safe;
// bounded by models, fields a model and bytes in all: a model new to a full store takes the
// place of the models least recently asked about, so the models in use keep their corrections
// (a model with all its fields taken keeps them: a call still corrects its own refusal).
class ModelRefusals {
 public:
  static constexpr std::size_t kModels = 256;
  static constexpr std::size_t kFieldsPerModel = 16;
  static constexpr std::size_t kBytes = 256 * 1024;

  std::vector<Refusal> of(std::string_view model) const;
  // Keeps `refused` for `model`, in place of what it held for the same field and value; false when there
  // is no room for it.
  bool keep(std::string_view model, Refusal refused);

 private:
  struct Model {
    std::string id;
    std::vector<Refusal> refused;
    std::size_t bytes = 0;
  };
  using Recency = std::list<Model>;  // the most recently asked about first

  // Frees the least recently used models but `kept` until `needed` more bytes and a model fit.
  bool make_room(std::size_t needed, Recency::const_iterator kept);

  mutable std::mutex mutex_;
  mutable Recency models_;
  std::map<std::string_view, Recency::iterator, std::less<>> by_id_;  // keys view the ids in models_
  std::size_t bytes_ = 0;
};

// A maker's correction of its rules for a refused field: its one list holds an entry per field
// the maker's rules choose or may leave out.
template <class Rules>
struct Correction {
  std::string_view field;
  void (*correct)(Rules& rules, const Refusal& refused);
  Refusal::Kind kind = Refusal::Kind::Field;
};

// `rules` with each refused field corrected by its entry of `list`; a field the list does not
// name changes nothing.
template <class Rules>
Rules corrected(Rules rules, std::span<const Correction<Rules>> list, std::span<const Refusal> refused) {
  for (const Refusal& field : refused) {
    for (const Correction<Rules>& correction : list) {
      if (correction.kind == field.kind && correction.field == field.field) correction.correct(rules, field);
    }
  }
  return rules;
}

// `known` with `refused` in place of what it held for the same field and value.
std::vector<Refusal> with_refusal(std::vector<Refusal> known, Refusal refused);

// Whether the caller's extra fields set `member`, the body's top-level member a refused field sits
// in (extra fields replace the body's members whole).
bool extra_sets(const std::optional<JsonValue>& extra, std::string_view member);
// The top-level member of a body whose fields sit where the service names them: "reasoning" of
// "reasoning.effort", "stop" of "stop".
std::string_view first_name(std::string_view field);

// The note of a correction: the field and what became of it.
void note_correction(std::string_view provider, std::string_view model, const Refusal& refused);

namespace detail {

// After `first` was refused: the correction, and the one send by the corrected rules, whose
// answer then takes the place of `first`. A coroutine of its own, so that what only a correction
// needs has no room in the frame that every call keeps while it waits for its reply.
template <class T, class Rules, class RulesOf, class Refuse, class Send, class MemberOf>
Task<void> send_corrected(ModelRefusals& refusals, const std::string& model, const CompletionRequest& request,
                          std::string_view provider, std::vector<Refusal>& known, const Rules& rules,
                          Result<T>& first, RulesOf& rules_of, Refuse& refuse, Send& send, MemberOf& member_of) {
  const std::optional<Refusal> refused = first.error().refusal();
  if (!refused || extra_sets(request.extra, member_of(*refused))) co_return;
  const std::vector<Refusal> corrected_known = with_refusal(std::move(known), *refused);
  auto corrected_rules = rules_of(std::span<const Refusal>(corrected_known));
  if (corrected_rules == rules) co_return;
  refusals.keep(model, *refused);
  if (refuse(corrected_rules)) co_return;
  note_correction(provider, model, *refused);
  Result<T> second = co_await send(corrected_rules);
  if (second) {
    first = std::move(second);
  } else {
    first = std::move(second).error().after_correction();
  }
}

// The first send, by the rules the plan made, and the correction when it is refused.
template <class T, class Rules, class RulesOf, class Refuse, class Send, class MemberOf>
Task<Result<T>> send_planned(ModelRefusals& refusals, std::string model, const CompletionRequest& request,
                             std::string_view provider, std::vector<Refusal> known, Rules rules, RulesOf rules_of,
                             Refuse refuse, Send send, MemberOf member_of) {
  Result<T> first = co_await send(rules);
  if (!first && !request.correction_spent) {
    co_await send_corrected<T>(refusals, model, request, provider, known, rules, first, rules_of, refuse, send,
                               member_of);
  }
  co_return first;
}

}  // namespace detail

// Sends `request` by the rules of `model` (the id the store keys: the request's, or a
// deployment's) corrected by what it was found to refuse (`rules_of`, a value type with ==, made
// once here; `refuse` says what of the request they cannot send, `send` sends by them,
// `member_of` names the body's member a refused field sits in, which the caller's extra fields
// may have set: then the refusal is the caller's and stands). On a
// refusal whose correction changes the rules, keeps it for the model and sends once more, unless
// the call spent its correction round already or the corrected rules cannot send the request
// either (the service's refusal stands). The caller awaits it with `request` alive. The plan is
// made and checked at once, in the caller: a request its plan refuses is answered without a frame
// of the send's.
template <class T, class RulesOf, class Refuse, class Send, class MemberOf>
Task<Result<T>> send_correcting(ModelRefusals& refusals, std::string model, const CompletionRequest& request,
                                std::string_view provider, RulesOf rules_of, Refuse refuse, Send send,
                                MemberOf member_of) {
  std::vector<Refusal> known = refusals.of(model);
  auto rules = rules_of(std::span<const Refusal>(known));
  if (std::optional<Error> refusal = refuse(rules)) return answered_at_once<T>(std::move(*refusal));
  return detail::send_planned<T>(refusals, std::move(model), request, provider, std::move(known), std::move(rules),
                                 std::move(rules_of), std::move(refuse), std::move(send), std::move(member_of));
}

}  // namespace vantor::providers
