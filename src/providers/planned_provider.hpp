// The one place a call is planned, sent, corrected and told. A provider whose models have rules
// derives from PlannedProvider and gives three things: the plan of a call (its model's rules
// corrected by what its service refused of it), what a plan cannot send (none by default), and
// the body of a plan with the send of that body by the plan's route:
//
//   class AnthropicProvider final : public providers::PlannedProvider<claude::ModelRules> {
//    public:
//     claude::ModelRules plan(const CompletionRequest& request, std::span<const Refusal> refused) const override;
//     Result<std::string> body(const CompletionRequest& request, const claude::ModelRules& plan, bool streaming) const override;
//     ...
//   };
//
// The base owns the store of what each model was found to refuse and both entry points: a call
// plans once, is refused unsent where its plan cannot send it, sends, and on a refusal its
// correction names re-plans once and sends again (providers/refusal_corrections.hpp). What a body
// changed of the request (providers/request_notes.hpp) is said once a call, for the body last
// sent. Tests reach a provider's rules as a call does: body(request, plan(request, {}), false).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "core/error.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "interfaces/chat_provider.hpp"
#include "providers/refusal_corrections.hpp"
#include "providers/request_notes.hpp"
#include "runtime/answered_at_once.hpp"
#include "runtime/completion_stream.hpp"
#include "runtime/task.hpp"

namespace vantor::providers {

template <class Plan, class Base = RecordedProvider>
class PlannedProvider : public Base {
 public:
  // The plan of a call of `request`: its model's rules corrected by `refused`, what the service
  // was found to refuse of it (none: the rules as the tables give them). A value type with ==.
  virtual Plan plan(const CompletionRequest& request, std::span<const Refusal> refused) const = 0;
  // What of `request` the plan cannot send, refused before anything goes; none: it goes.
  virtual std::optional<Error> refuse(const CompletionRequest& request, const Plan& plan) const {
    (void)request;
    (void)plan;
    return std::nullopt;
  }
  // The body `plan` sends of `request`; `streaming` is the calling operation's choice, not the
  // request's own flag. What it changes of the request it notes.
  virtual Result<std::string> body(const CompletionRequest& request, const Plan& plan, bool streaming) const = 0;

 protected:
  using Base::Base;

  // Sends `body`, made by `plan`, by the route the plan chose.
  virtual Task<Result<CompletionResponse>> post(const CompletionRequest& request, const Plan& plan,
                                                std::string body) const = 0;
  virtual Task<Result<CompletionStream>> open(const CompletionRequest& request, const Plan& plan,
                                              std::string body) const = 0;
  // The id a model's refusals are kept by: the request's model, or the deployment that serves it.
  virtual std::string refusal_key(const CompletionRequest& request) const { return request.model; }
  // The top-level member of the body that a refused field sits in, where the caller's extra
  // fields would have set it: its first name, unless the maker's wire nests its fields
  // (Gemini's generationConfig, Bedrock's inferenceConfig).
  virtual std::string_view body_member(const Refusal& refused) const { return first_name(refused.field); }

 private:
  Task<Result<CompletionResponse>> complete_checked(CompletionRequest request) const final {
    return planned_call<CompletionResponse>(std::move(request));
  }
  Task<Result<CompletionStream>> complete_stream_checked(CompletionRequest request) const final {
    return planned_call<CompletionStream>(std::move(request));
  }

  template <class T>
  Task<Result<T>> planned_call(CompletionRequest request) const {
    RequestNotes notes;  // of the body last built
    auto plan_of = [this, &request](std::span<const Refusal> refused) { return plan(request, refused); };
    auto refuse_of = [this, &request](const Plan& planned) { return refuse(request, planned); };
    auto member_of = [this](const Refusal& refused) { return body_member(refused); };
    auto send = [this, &request, &notes](const Plan& planned) -> Task<Result<T>> {
      constexpr bool kStreaming = std::is_same_v<T, CompletionStream>;
      notes.clear();
      Result<std::string> built = [&] {
        const NotesHeld held(notes);
        return body(request, planned, kStreaming);
      }();
      if (!built) return answered_at_once<T>(std::move(built).error());
      if constexpr (kStreaming) {
        return open(request, planned, std::move(*built));
      } else {
        return post(request, planned, std::move(*built));
      }
    };
    // Named before the co_await: GCC 12 may destroy temporaries inside one twice.
    std::string key = refusal_key(request);
    Result<T> result =
        co_await send_correcting<T>(refusals_, std::move(key), request, this->name(), plan_of, refuse_of, send,
                                    member_of);
    say(notes);
    co_return result;
  }

  mutable ModelRefusals refusals_;
};

}  // namespace vantor::providers
