// A refusal the client can correct is corrected once. When a service refuses a field the client
// chose or could have left out, and says which in a form it names (OpenAI's "Unsupported
// parameter: 'stop' ...", "Unsupported value: 'reasoning_effort' ... Supported values are: ...";
// Azure's "Unrecognized request argument supplied: reasoning_effort"; xAI's "Argument not supported on this model: stop"; Anthropic's '"thinking.type.enabled" is not
// supported for this model. Use "thinking.type.adaptive" ...' and '`temperature` is deprecated
// for this model.'), the provider keeps that for the model, resends once with its rules corrected
// as a table row would have corrected them, and every later call to the model goes out corrected:
//
//   co_return co_await providers::send_correcting<CompletionResponse>(
//       refusals_, model, kRecord.name, &corrects, [&] { return send(rules_for(model, refusals_.of(model))); });
//
// Never more than one correction round a call; a refusal of a field the provider cannot correct
// (the caller's tools, messages) stays the error it is.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/result.hpp"
#include "providers/request_notes.hpp"
#include "runtime/task.hpp"

namespace vantor::providers {

// A field a model refused: by its wire name ("stop", "reasoning_effort", "temperature",
// "thinking.type"), with the values it takes instead when the refusal names them (none: the model
// takes the field not at all, or only its default, which leaving it out gives).
struct RefusedField {
  std::string field;
  std::vector<std::string> values;
  friend bool operator==(const RefusedField&, const RefusedField&) = default;
};

// The refused field an error names, in any of the services' forms above; none for any other error.
std::optional<RefusedField> refused_field_of(const Error& error);

// What a provider's models were found to refuse, kept for the provider's life. Thread-safe; at
// most kModels models of kFieldsPerModel fields each are kept (a full store keeps what it has).
class ModelRefusals {
 public:
  static constexpr std::size_t kModels = 256;
  static constexpr std::size_t kFieldsPerModel = 16;

  std::vector<RefusedField> of(std::string_view model) const;
  // Keeps `refused` for `model`; false when it changes nothing (known already, or no room).
  bool keep(std::string_view model, RefusedField refused);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<RefusedField>, std::less<>> refused_;
};

// Whether a provider can correct `field` (it is one its rules choose or may leave out).
using CorrectableField = bool (*)(std::string_view field);

// The note of a correction: the field and what became of it.
void note_correction(std::string_view provider, std::string_view model, const RefusedField& refused);

// Sends by `send()`, which reads the model's refusals as it builds the request; when the service
// refuses a field the provider can correct and that was not known, keeps it and sends once more.
template <class T, class Send>
Task<Result<T>> send_correcting(ModelRefusals& refusals, std::string model, std::string_view provider,
                                CorrectableField correctable, Send send) {
  Result<T> first = co_await send();
  if (first) co_return first;
  std::optional<RefusedField> refused = refused_field_of(first.error());
  if (!refused || !correctable(refused->field) || !refusals.keep(model, *refused)) co_return first;
  note_correction(provider, model, *refused);
  co_return co_await send();
}

}  // namespace vantor::providers
