// What an OpenAI-style model takes of a request, and the profile one call is sent by. Each maker
// has one table, keyed by the parsed model id (providers/model_id.hpp), of the one row shape
// (providers/version_table.hpp): a row holds for its family (and variant, when it names one, whose
// rows win over the family's generic ones) from its version until the next. An id no row
// knows takes its maker's newest rules: a newer version of a known family its latest row (gpt-7
// takes gpt-6.1's), an unknown family or variant the table's newest; only ids recognisably older
// (gpt-3.5, gpt-4*, o1-preview) keep the shape of their day. What a service was found to refuse
// of a model (providers/refusal_corrections.hpp) corrects its rules before the profile is made.
//
//   const ModelRules rules = corrected(rules_for(kOpenAIModels, request.model), refusals_.of(request.model));
//   const Profile profile = profile_for(request, rules, Routes::ChatAndResponses);
//   // profile.route chooses the URL and the body; apply(profile, ...) writes the model's fields.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "core/request.hpp"
#include "providers/chat/openai_wire.hpp"
#include "providers/model_id.hpp"
#include "providers/refusal_corrections.hpp"
#include "providers/version_table.hpp"

namespace vantor::openai_profile {

// The reasoning efforts the services know, lowest first.
inline constexpr std::array<std::string_view, 7> kEfforts = {"none", "minimal", "low", "medium", "high", "xhigh", "max"};

enum class Route : std::uint8_t { ChatCompletions, Responses };
enum class TokenField : std::uint8_t { MaxTokens, MaxCompletionTokens };

// What chat completions take of function tools on a reasoning model; a tool request they cannot
// serve goes through the Responses API.
enum class ChatTools : std::uint8_t {
  WithAnyEffort,
  WithoutReasoning,  // only with reasoning_effort "none": tools with thinking asked go through Responses
  Never,             // every tool request goes through Responses
};

// The efforts one route takes, a range of kEfforts; empty (no lowest, or corrections left the
// lowest above the highest): none.
struct Efforts {
  std::string_view lowest;
  std::string_view highest;

  bool empty() const;
  // The taken effort nearest `asked` (one kEfforts names).
  std::string_view clamp(std::string_view asked) const;
  // The efforts past a refused one the refusal names no others for: a refused lowest raises the
  // lowest, any other lowers the highest below it; an effort kEfforts does not name, or none left,
  // leaves none.
  Efforts past(std::string_view refused) const;
  // The range of the efforts a refusal names as taken (those kEfforts names); none where it names none.
  static std::optional<Efforts> of_values(std::span<const std::string> values);
  friend constexpr bool operator==(const Efforts&, const Efforts&) = default;
};

struct ModelRules {
  TokenField tokens = TokenField::MaxCompletionTokens;
  bool sampling = false;  // temperature and top_p
  // The efforts each route takes, as reasoning_effort on chat completions and reasoning.effort on
  // the Responses API; kept apart, since a refusal on one says nothing of the other. Empty on
  // both: no effort, and thinking settings are left out.
  Efforts chat;
  Efforts responses;
  ChatTools tools = ChatTools::WithAnyEffort;
  bool stop = true;  // stop sequences
  bool responses_only = false;  // served on the Responses API alone
  // A summary of the reasoning may be asked for on the Responses API; false once the service
  // refused one (it refuses every summary to an organisation it has not verified).
  bool summary = true;
  // Thinking turned off goes as the lowest effort; false: as nothing (a model whose "none" is
  // not known to be taken).
  bool off_as_lowest = true;
  // Sampling is taken on chat completions while the effort sent is "none" or none is sent
  // (gpt-5.1 to 5.4), though not with reasoning.
  bool sampling_without_reasoning = false;
  // The model reasons when no effort is sent (GPT-6): sampling without reasoning needs "none" sent.
  bool reasons_unasked = false;
  // The service's own switch turns thinking on and off (DeepSeek's "thinking"): the effort, where
  // taken, goes beside it, and thinking off sends no effort.
  bool thinking_by_switch = false;
  // The efforts taken where they are separate values, not a range ("none" and "high"; "none" and
  // "default"): set, the ranges are unused and an effort asked goes as the nearest value.
  std::array<std::string_view, 4> values{};

  bool takes_effort() const { return !chat.empty() || !responses.empty() || !values[0].empty(); }
  bool takes_values() const { return !values[0].empty(); }
  friend constexpr bool operator==(const ModelRules&, const ModelRules&) = default;
};

// A row holds for its family, and the variants its word starts ("pro", "astra"), from its
// version on (providers/version_table.hpp).
using Row = providers::VersionRow<ModelRules>;

// A word of the variant that decides for every version: "gpt-5.2-codex" is served on the
// Responses API alone, "gpt-5-image-mini" takes no reasoning (its family's oldest row),
// "gpt-5.2-chat-latest" no sampling whatever its effort.
struct VariantWord {
  enum class Effect : std::uint8_t { ResponsesOnly, NoReasoning, NoSampling };
  std::string_view word;
  Effect effect;
};

// A model's rules by its exact id, where its version is not one the id can be read for (Mistral's
// dated "mistral-small-2603" and its "-latest" alias).
struct NamedRow {
  std::string_view id;
  ModelRules rules;
};

struct ModelTable {
  std::span<const Row> rows;
  std::span<const VariantWord> words;
  ModelRules newest;  // an id no row knows
  std::span<const NamedRow> ids = {};  // before the rows
};

// OpenAI's models, which Azure deploys too; xAI's grok models; DeepSeek's; the models Groq
// hosts; Mistral's.
extern const ModelTable kOpenAIModels;
extern const ModelTable kXaiModels;
extern const ModelTable kDeepSeekModels;
extern const ModelTable kGroqModels;
extern const ModelTable kMistralModels;
// A service that keeps no table of its models (Cerebras, Fireworks, a custom server): every model
// is sent what is asked, in OpenAI's spelling, and a refusal corrects it.
extern const ModelTable kUnlistedModels;

// gpt-oss, wherever it is served: "low", "medium" and "high" (its model card).
extern const ModelRules kGptOss;

// The rules of `model` by its row; none when no row names its family.
std::optional<ModelRules> known_rules(const ModelTable& table, std::string_view model);
// The rules of `model`: its row's, else the table's newest.
ModelRules rules_for(const ModelTable& table, std::string_view model);
// `rules` with what the service was found to refuse taken out, by the one list of the fields the
// rules choose or may leave out: a field dropped, a token field renamed, the efforts held to the
// values it named (or stepped past the one refused), tool requests with reasoning sent by the
// Responses API.
ModelRules corrected(ModelRules rules, std::span<const Refusal> refused);

// Where a service serves a model's requests: a tool request that chat completions would refuse
// goes to the Responses API where there is one, else to chat completions as it is.
enum class Routes : std::uint8_t { ChatOnly, ChatAndResponses };

// What one call sends.
struct Profile {
  Route route = Route::ChatCompletions;
  TokenField tokens = TokenField::MaxCompletionTokens;
  bool sampling = false;
  bool stop = true;
  std::optional<std::string> effort;  // reasoning_effort, or the Responses API's reasoning.effort
  bool summary = true;                // the Responses API's reasoning.summary may be asked for
  // What became of the thinking settings asked for where they are not sent as asked, for the
  // note; empty when they are.
  std::string thinking_note;
  friend constexpr bool operator==(const Profile&, const Profile&) = default;
};

Profile profile_for(const CompletionRequest& request, const ModelRules& rules, Routes routes);

// Writes the model's fields of a chat-completions body made from `request` by the family's
// mapping: the token limit by its field, sampling, stop sequences and the effort as the profile
// says, noting what was left out or changed.
void apply(const Profile& profile, const CompletionRequest& request, openai_wire::OpenAIRequest& wire,
           std::string_view provider, std::string_view model);
// The note of sampling left out for a reasoning model.
void note_sampling_left_out(const CompletionRequest& request, std::string_view provider, std::string_view model);

}  // namespace vantor::openai_profile
