// The Gemini and Vertex AI mappings: request, response and error. The wire records are in
// google_wire.hpp, the stream decoder in google_stream.cpp.
#include "providers/chat/google_family.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_map>

#include "json/json.hpp"
#include "providers/http_errors.hpp"
#include "providers/model_id.hpp"
#include "providers/refusal_words.hpp"
#include "providers/version_table.hpp"
#include "providers/request_notes.hpp"
#include "util/uuid.hpp"

namespace vantor::google_family {

using namespace google_wire;

// ---- request mapping

namespace {

// The service requires a signature on the first function call of each model turn; a call made
// elsewhere (another provider, a conversation built by hand) has none, and this is the value the
// service documents for such calls.
constexpr std::string_view kUnsignedCallSignature = "skip_thought_signature_validator";

// The signer of Gemini's thought signatures.
constexpr std::string_view kGoogleSigner = "google";

// The function name of every tool use, by its id, for naming the results that answer them.
std::unordered_map<std::string_view, std::string_view> tool_names_by_id(const std::vector<Message>& messages) {
  std::unordered_map<std::string_view, std::string_view> names;
  for (const Message& message : messages) {
    for (const ContentBlock& block : message.content) {
      if (const auto* use = block.as_tool_use()) names.emplace(use->id, use->name);
    }
  }
  return names;
}

// A document's bytes go inline with their media type; one by address, or one the service holds
// (by its file URI), as file data.
template <class Names>
PartOf<Names> document_part(const DocumentSource& source) {
  return std::visit(
      [](const auto& from) -> PartOf<Names> {
        using From = std::decay_t<decltype(from)>;
        if constexpr (std::is_same_v<From, DocumentSource::Base64>) {
          return InlineDataPartOf<Names>{{from.media_type, from.data}};
        } else if constexpr (std::is_same_v<From, DocumentSource::Url>) {
          return FileDataPartOf<Names>{{std::nullopt, from.url}};
        } else {
          return FileDataPartOf<Names>{{std::nullopt, from.text}};
        }
      },
      source.value);
}

template <class Names>
std::optional<PartOf<Names>> convert_part(const ContentBlock& block,
                                          const std::unordered_map<std::string_view, std::string_view>& tool_names) {
  return std::visit(
      [&](const auto& kind) -> std::optional<PartOf<Names>> {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, ContentBlock::Text>) {
          // The service refuses a part of empty text ("empty text parameter"); one that carries a
          // signature goes back as it came.
          if (kind.text.empty() && !kind.signature) return std::nullopt;
          return TextPartOf<Names>{kind.text, std::nullopt, kind.signature};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::Image>) {
          return InlineDataPartOf<Names>{{kind.media_type, kind.data}};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ImageUrl>) {
          return FileDataPartOf<Names>{{std::nullopt, kind.url}};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ToolUse>) {
          return FunctionCallPartOf<Names>{{kind.name, kind.input}, kind.signature};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::ToolResult>) {
          // The service pairs a response with its call by the function's name.
          auto found = tool_names.find(kind.tool_use_id);
          std::string name(found != tool_names.end() ? found->second : std::string_view(kind.tool_use_id));
          JsonValue response = {{"is_error", kind.is_error}, {"result", kind.content}};
          return FunctionResponsePartOf<Names>{{std::move(name), std::move(response)}};
        } else if constexpr (std::is_same_v<Kind, ContentBlock::TextCached>) {
          if (kind.text.empty()) return std::nullopt;
          return TextPartOf<Names>{kind.text, std::nullopt, std::nullopt};  // the service caches by itself
        } else if constexpr (std::is_same_v<Kind, ContentBlock::Document>) {
          return document_part<Names>(kind.source);
        } else if constexpr (std::is_same_v<Kind, ContentBlock::Thinking>) {
          // Reasoning Gemini signed goes back as the thought it came as; unsigned or redacted
          // reasoning, or reasoning another service signed, has no part here.
          if (!kind.signed_by(kGoogleSigner) || kind.redacted) return std::nullopt;
          return TextPartOf<Names>{kind.thinking, true, kind.signature};
        } else {
          return std::nullopt;
        }
      },
      block.kind());
}

template <class Names>
void sign_first_call(ContentOf<Names>& turn) {
  for (PartOf<Names>& part : turn.parts) {
    auto* call = std::get_if<FunctionCallPartOf<Names>>(&part);
    if (call == nullptr) continue;
    if (!call->thoughtSignature) call->thoughtSignature = std::string(kUnsignedCallSignature);
    return;
  }
}

// The thinking levels, least first. A model that takes levels takes some of them.
enum class Level : std::uint8_t { Minimal, Low, Medium, High, XHigh };

constexpr std::string_view kLevelNames[] = {"MINIMAL", "LOW", "MEDIUM", "HIGH", "XHIGH"};

std::string_view level_name(Level level) { return kLevelNames[static_cast<std::size_t>(level)]; }


constexpr Levels level_bit(Level level) { return static_cast<Levels>(1u << static_cast<unsigned>(level)); }

constexpr Levels kLowHigh = level_bit(Level::Low) | level_bit(Level::High);
constexpr Levels kLowToHigh = kLowHigh | level_bit(Level::Medium);
constexpr Levels kMinimalToHigh = kLowToHigh | level_bit(Level::Minimal);
constexpr Levels kLowToXHigh = kLowToHigh | level_bit(Level::XHigh);

// The taken level nearest `level`: the level itself, else the least taken above it, else the
// greatest taken below it (a Pro model that takes LOW and HIGH thinks at HIGH for MEDIUM, which is
// also what it does unasked).
Level taken_level(Level level, Levels taken) {
  for (auto up = static_cast<unsigned>(level); up < std::size(kLevelNames); ++up) {
    if (taken & level_bit(static_cast<Level>(up))) return static_cast<Level>(up);
  }
  for (auto down = static_cast<unsigned>(level); down-- > 0;) {
    if (taken & level_bit(static_cast<Level>(down))) return static_cast<Level>(down);
  }
  return level;
}

// The highest of the levels taken; HIGH where none is known.
Level highest_level(Levels taken) {
  for (auto level = static_cast<unsigned>(std::size(kLevelNames)); level-- > 0;) {
    if (taken & level_bit(static_cast<Level>(level))) return static_cast<Level>(level);
  }
  return Level::High;
}

// Each effort as a level and as a budget. The budgets are Google's own reading of the efforts
// (1K, 8K and 24K tokens, as its OpenAI-compatible endpoint sends them); Max asks for all the
// model takes: its highest level (XHIGH where taken), HIGH where its levels are not known.
struct EffortRow {
  ThinkingEffort effort;
  Level level;
  std::uint32_t budget;
};

constexpr EffortRow kEfforts[] = {
    {ThinkingEffort::Low, Level::Low, 1024},
    {ThinkingEffort::Medium, Level::Medium, 8192},
    {ThinkingEffort::High, Level::High, 24576},
    {ThinkingEffort::Max, Level::High, std::numeric_limits<std::uint32_t>::max()},
};

const EffortRow& effort_row(ThinkingEffort effort) { return providers::effort_row<EffortRow>(kEfforts, effort); }

// The least effort whose budget holds `budget`.
const EffortRow& effort_for_budget(std::uint32_t budget) {
  return providers::effort_for_budget<EffortRow>(kEfforts, budget);
}


using GeminiVersion = providers::ModelVersion;

// Keyed by the variant ("pro", "flash", "flash-lite") as the family.
using VariantRow = providers::VersionRow<ThinkingProfile>;

using enum ThinkingOff;
using enum ThinkingControl;

// A variant's versions before its first row think only when asked; a version after its last row,
// or an id that names none ("gemini-flash-latest"), takes the last row. The 2.5 models take a
// budget only (a level is refused); the 3.x models take levels, and a budget there only as Google
// keeps it for callers of 3.0 and names no range for, so it goes as a level. 2.5 Pro and every
// Pro since cannot stop thinking; MEDIUM came to Pro with 3.1; the Flash models from 3.7 take
// neither MINIMAL nor a way to stop.
constexpr VariantRow kVariants[] = {
    // variant  -  since   not thinking  control      budget range   levels
    {"pro", "", {2, 5}, {CannotStop, TakesBudget, {128, 32768}, 0}},
    {"pro", "", {3, 0}, {CannotStop, TakesLevel, {}, kLowHigh}},
    {"pro", "", {3, 1}, {CannotStop, TakesLevel, {}, kLowToHigh}},
    {"flash", "", {2, 5}, {ZeroBudget, TakesBudget, {0, 24576}, 0}},
    {"flash", "", {3, 0}, {MinimalLevel, TakesLevel, {}, kMinimalToHigh}},
    {"flash", "", {3, 7}, {CannotStop, TakesLevel, {}, kLowToHigh}},
    {"flash-lite", "", {2, 5}, {ZeroBudget, TakesBudget, {512, 24576}, 0}},
    {"flash-lite", "", {3, 0}, {MinimalLevel, TakesLevel, {}, kMinimalToHigh}},
    // Gemini 4 Hydrogen takes LOW, MEDIUM, HIGH (its default) and XHIGH (its developer guide).
    {"hydrogen", "", {4, 0}, {CannotStop, TakesLevel, {}, kLowToXHigh}},
};

// Google's newest rules, which a variant no row knows takes ("gemini-4-argon"): its newest models
// take LOW, MEDIUM and HIGH, and cannot be stopped. Models before 2.5 did not think unasked.
constexpr ThinkingProfile kNewestProfile{CannotStop, TakesLevel, {}, kLowToHigh};
constexpr ThinkingProfile kBeforeThinkingProfile{NotThinking, AsGiven, {}, 0};
constexpr GeminiVersion kFirstThinking{2, 5};

// The row's key of a Gemini id: the first word after the version, with "-lite" where the id says
// Flash-Lite ("gemini-3.5-flash-lite-preview"); empty for an id that is no Gemini's.
std::string variant_key(const providers::ModelId& id) {
  if (id.family != "gemini") return {};
  std::string key = id.variant.substr(0, id.variant.find('-'));
  if (key == "flash" && id.has_word("lite")) key += "-lite";
  return key;
}

ThinkingProfile base_profile(std::string_view model) {
  const providers::ModelId id = providers::parse_model_id(model);
  const std::string variant = variant_key(id);
  const bool before_thinking = id.version && *id.version < kFirstThinking;
  return providers::rules_of<ThinkingProfile>(kVariants, variant, {}, id.version,
                                              {.newest = kNewestProfile, .older = kBeforeThinkingProfile},
                                              before_thinking ? providers::IdAge::Older : providers::IdAge::Unknown);
}

// Google's corrections of a thinking plan, one entry per setting its refusals name. A model planned
// to take levels that refuses them takes a budget, in the range every budget-taking Gemini takes, and stops by a
// budget of 0 where it stopped by MINIMAL; a refused level is no longer taken (the next level the
// plan knows goes instead), and with MINIMAL goes the way to stop by it; a model that refuses to
// stop is sent no way to.
constexpr BudgetRange kEveryBudgetModel{512, 24576};

using Correction = providers::Correction<ThinkingProfile>;

constexpr Correction kCorrections[] = {
    {"thinkingLevel",
     [](ThinkingProfile& profile, const Refusal& refused) {
       if (refused.value.empty()) {
         if (profile.control != TakesLevel) return;
         profile.control = TakesBudget;
         profile.budget = kEveryBudgetModel;
         if (profile.off == MinimalLevel) profile.off = ZeroBudget;
         return;
       }
       for (std::size_t at = 0; at < std::size(kLevelNames); ++at) {
         if (kLevelNames[at] != refused.value) continue;
         profile.levels &= static_cast<Levels>(~level_bit(static_cast<Level>(at)));
         if (static_cast<Level>(at) == Level::Minimal && profile.off == MinimalLevel) profile.off = CannotStop;
       }
     }},
    // A model that only works in thinking mode takes no budget of 0 either, however it is asked.
    {"thinking",
     [](ThinkingProfile& profile, const Refusal&) {
       profile.off = CannotStop;
       if (profile.control == TakesBudget && profile.budget.least == 0) profile.budget.least = kEveryBudgetModel.least;
     }},
};

}  // namespace

ThinkingProfile thinking_profile(std::string_view model, std::span<const Refusal> refused) {
  return providers::corrected<ThinkingProfile>(base_profile(model), kCorrections, refused);
}

namespace {

template <class Names>
std::optional<ThinkingConfigOf<Names>> thinking_off(const ThinkingProfile& profile, std::string_view model) {
  ThinkingConfigOf<Names> off;
  switch (profile.off) {
    case NotThinking: return std::nullopt;
    case ZeroBudget: off.thinkingBudget = 0; return off;
    case MinimalLevel: off.thinkingLevel = std::string(level_name(Level::Minimal)); return off;
    case CannotStop:
      providers::note_request_change(Names::provider, model, "thinking left unset: the model cannot stop thinking");
      return std::nullopt;
  }
  return std::nullopt;
}

// How much to think, in the one form the model takes: an effort where budgets are taken becomes
// its budget within the model's range, a budget where levels are taken the least level that holds
// it, and a level the model lacks the nearest it takes; each change is noted.
template <class Names>
void set_thinking_amount(ThinkingConfigOf<Names>& config, const ThinkingConfig& thinking,
                         const ThinkingProfile& profile, std::string_view model) {
  auto note = [&](const std::string& change) { providers::note_request_change(Names::provider, model, change); };
  const std::optional<std::uint32_t> budget = thinking.budget_tokens;
  const std::optional<ThinkingEffort> effort = thinking.effort;
  switch (profile.control) {
    case AsGiven:
      config.thinkingBudget = budget;
      if (!budget && effort) config.thinkingLevel = std::string(level_name(effort_row(*effort).level));
      return;
    case TakesBudget:
      if (budget) {
        if (effort) note("thinking effort left out: the model takes a thinking budget only");
        const std::uint32_t fitted = std::clamp(*budget, profile.budget.least, profile.budget.most);
        if (fitted != *budget) {
          note("thinking budget of " + std::to_string(*budget) + " tokens sent as " + std::to_string(fitted) +
               ": the model takes " + std::to_string(profile.budget.least) + " to " +
               std::to_string(profile.budget.most));
        }
        config.thinkingBudget = fitted;
      } else if (effort) {
        const std::uint32_t fitted = std::clamp(effort_row(*effort).budget, profile.budget.least, profile.budget.most);
        note("thinking sent as a budget of " + std::to_string(fitted) + " tokens (effort \"" +
             std::string(to_string(*effort)) + "\"): the model takes a thinking budget only");
        config.thinkingBudget = fitted;
      }
      return;
    case TakesLevel:
      // Every level was refused: none is sent again.
      if (profile.levels == 0) {
        note("thinking level left unset: the model refused every level sent");
        return;
      }
      if (effort) {
        if (budget) note("thinking budget left out: the model takes a thinking level only");
        const Level asked = *effort == ThinkingEffort::Max ? highest_level(profile.levels) : effort_row(*effort).level;
        const Level taken = taken_level(asked, profile.levels);
        if (taken != asked) {
          note("thinking level \"" + std::string(level_name(asked)) + "\" sent as \"" + std::string(level_name(taken)) +
               "\": the model does not take it");
        }
        config.thinkingLevel = std::string(level_name(taken));
      } else if (budget) {
        const Level taken = taken_level(effort_for_budget(*budget).level, profile.levels);
        note("thinking budget of " + std::to_string(*budget) + " tokens sent as level \"" +
             std::string(level_name(taken)) + "\": the model takes a thinking level only");
        config.thinkingLevel = std::string(level_name(taken));
      }
      return;
  }
}

template <class Names>
std::optional<ThinkingConfigOf<Names>> convert_thinking(const std::optional<ThinkingConfig>& thinking,
                                                        std::string_view model, const ThinkingProfile& profile) {
  if (!thinking) return std::nullopt;
  if (thinking->thinking_type != ThinkingType::Enabled) return thinking_off<Names>(profile, model);
  ThinkingConfigOf<Names> config;
  set_thinking_amount(config, *thinking, profile, model);
  if (!thinking->exclude_from_response) config.includeThoughts = true;
  return config;
}

}  // namespace


template <class Names>
RequestOf<Names> convert_request(const CompletionRequest& request, const ThinkingProfile& profile) {
  RequestOf<Names> wire;
  const auto tool_names = tool_names_by_id(request.messages);
  for (const Message& message : request.messages) {
    ContentOf<Names> content;
    for (const ContentBlock& block : message.content) {
      if (auto part = convert_part<Names>(block, tool_names)) content.parts.push_back(std::move(*part));
    }
    if (content.parts.empty()) continue;
    content.role = message.role == Role::Assistant ? "model" : "user";
    if (message.role == Role::Assistant) sign_first_call(content);
    wire.contents.push_back(std::move(content));
  }
  if (request.system) {
    wire.systemInstruction = ContentOf<Names>{std::nullopt, {TextPartOf<Names>{*request.system, std::nullopt}}};
  }
  if (request.tools) {
    ToolOf<Names> tool;
    tool.functionDeclarations.reserve(request.tools->size());
    for (const ToolDefinition& definition : *request.tools) {
      tool.functionDeclarations.push_back({definition.name, definition.description, definition.input_schema});
    }
    wire.tools = std::vector<ToolOf<Names>>{std::move(tool)};
  }
  GenerationConfigOf<Names>& config = wire.generationConfig.emplace();
  config.temperature = request.temperature;
  config.topP = request.top_p;
  config.maxOutputTokens = request.max_tokens;
  config.stopSequences = request.stop_sequences;
  if (const auto& format = request.response_format; format && format->format_type != StructuredOutput::Type::Text) {
    config.responseMimeType = "application/json";
    if (format->format_type == StructuredOutput::Type::JsonSchema && format->json_schema) {
      config.responseJsonSchema = format->json_schema->schema;
    }
  }
  config.thinkingConfig = convert_thinking<Names>(request.thinking, request.model, profile);
  return wire;
}

// ---- response mapping

namespace {

enum class Finish { Stop, MaxTokens, Filtered, InvalidRequest, Failed };

struct FinishEntry {
  std::string_view reason;
  Finish finish;
};

// The finishes that are no answer: the model's output broke down (an unreadable or unexpected
// tool call, no image where one was asked for), or the request could not be served as sent.
constexpr FinishEntry kFinishes[] = {
    {"MAX_TOKENS", Finish::MaxTokens},
    {"SAFETY", Finish::Filtered},
    {"RECITATION", Finish::Filtered},
    {"BLOCKLIST", Finish::Filtered},
    {"PROHIBITED_CONTENT", Finish::Filtered},
    {"SPII", Finish::Filtered},
    {"IMAGE_SAFETY", Finish::Filtered},
    {"IMAGE_PROHIBITED_CONTENT", Finish::Filtered},
    {"IMAGE_RECITATION", Finish::Filtered},
    {"MODEL_ARMOR", Finish::Filtered},
    {"LANGUAGE", Finish::InvalidRequest},
    {"MISSING_THOUGHT_SIGNATURE", Finish::InvalidRequest},
    {"MALFORMED_FUNCTION_CALL", Finish::Failed},
    {"UNEXPECTED_TOOL_CALL", Finish::Failed},
    {"TOO_MANY_TOOL_CALLS", Finish::Failed},
    {"MALFORMED_RESPONSE", Finish::Failed},
    {"NO_IMAGE", Finish::Failed},
};

}  // namespace

Result<StopReason> finish_from(const std::optional<std::string>& finish_reason,
                               const std::optional<std::string>& finish_message) {
  if (!finish_reason) return StopReason::EndTurn;
  const std::string_view reason = *finish_reason;
  Finish finish = Finish::Stop;
  for (const FinishEntry& entry : kFinishes) {
    if (entry.reason == reason) finish = entry.finish;
  }
  switch (finish) {
    case Finish::Stop: return StopReason::EndTurn;
    case Finish::MaxTokens: return StopReason::MaxTokens;
    case Finish::Filtered: return StopReason::ContentFilter;
    case Finish::InvalidRequest:
    case Finish::Failed: break;
  }
  std::string text = "The model stopped without an answer (" + std::string(reason) + ")";
  if (finish_message && !finish_message->empty()) text += ": " + *finish_message;
  if (finish == Finish::InvalidRequest) return Error::invalid_request(std::move(text));
  return Error::other(std::move(text));
}

template <class Names>
Usage usage_from(const UsageMetadataOf<Names>& usage) {
  auto sum = [](std::uint32_t a, std::uint32_t b) {
    return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
  };
  return Usage{.input_tokens = sum(usage.promptTokenCount, usage.toolUsePromptTokenCount),
               .output_tokens = sum(usage.candidatesTokenCount, usage.thoughtsTokenCount),
               .cache_read_input_tokens = usage.cachedContentTokenCount};
}

Error prompt_blocked(std::string_view reason) {
  return Error::content_filtered("The prompt was blocked (" + std::string(reason) + ")");
}

template <class Names>
Result<CompletionResponse> convert_response(ResponseOf<Names> reply, std::string_view model) {
  if (reply.error) return error_element(*reply.error, {});
  const bool has_candidate = reply.candidates && !reply.candidates->empty();
  if (!has_candidate && reply.promptFeedback && reply.promptFeedback->blockReason) {
    return prompt_blocked(*reply.promptFeedback->blockReason);
  }
  CompletionResponse response;
  if (has_candidate) {
    CandidateOf<Names>& candidate = reply.candidates->front();
    if (candidate.content) {
      for (PartOf<Names>& part : candidate.content->parts) {
        if (auto* text = std::get_if<TextPartOf<Names>>(&part)) {
          response.content.push_back(text->thought.value_or(false)
                                         ? ContentBlock::Thinking{std::move(text->text),
                                                                  std::move(text->thoughtSignature), false,
                                                                  std::string(kGoogleSigner)}
                                         : ContentBlock::text(std::move(text->text), std::move(text->thoughtSignature)));
        } else if (auto* call = std::get_if<FunctionCallPartOf<Names>>(&part)) {
          response.content.push_back(ContentBlock::tool_use(random_uuid_v4(), std::move(call->functionCall.name),
                                                            std::move(call->functionCall.args),
                                                            std::move(call->thoughtSignature)));
        }
      }
    }
    Result<StopReason> finish = finish_from(candidate.finishReason, candidate.finishMessage);
    if (!finish) return std::move(finish).error();
    response.stop_reason = *finish;
  }
  if (reply.usageMetadata) response.usage = usage_from(*reply.usageMetadata);
  response.id = random_uuid_v4();
  response.model = std::string(model);
  return response;
}

template <class Names>
Result<CompletionResponse> decode_response(std::string_view body, std::string_view model) {
  Result<ResponseOf<Names>> reply = json::read<ResponseOf<Names>>(body);
  if (!reply) return std::move(reply).error();
  return convert_response<Names>(std::move(*reply), model);
}

// ---- error mapping

namespace {

// The objects of an error's "details" carrying this type URL.
template <class Visit>
void for_each_detail(const std::optional<JsonValue>& details, std::string_view type, Visit&& visit) {
  if (!details || !details->is_array()) return;
  for (const JsonValue& detail : *details) {
    if (!detail.is_object()) continue;
    auto found = detail.find("@type");
    if (found != detail.end() && found->is_string() && found->get_ref<const std::string&>() == type) visit(detail);
  }
}

bool names_rejected_api_key(const std::optional<JsonValue>& details) {
  bool rejected = false;
  for_each_detail(details, "type.googleapis.com/google.rpc.ErrorInfo", [&](const JsonValue& info) {
    auto reason = info.find("reason");
    rejected = rejected || (reason != info.end() && reason->is_string() && *reason == "API_KEY_INVALID");
  });
  return rejected;
}

// RetryInfo's "retryDelay", a protobuf duration in seconds ("37s", "0.5s").
std::optional<Error::Duration> retry_delay(const std::optional<JsonValue>& details) {
  std::optional<Error::Duration> delay;
  for_each_detail(details, "type.googleapis.com/google.rpc.RetryInfo", [&](const JsonValue& info) {
    auto text = info.find("retryDelay");
    if (delay || text == info.end() || !text->is_string()) return;
    std::string_view value = text->get_ref<const std::string&>();
    if (!value.ends_with('s')) return;
    value.remove_suffix(1);
    double seconds = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || seconds < 0) return;
    delay = std::chrono::duration_cast<Error::Duration>(std::chrono::duration<double>(std::min(seconds, 1e9)));
  });
  return delay;
}

Error authentication(std::string message, const ErrorRules& rules) {
  return Error::authentication(std::move(message) + std::string(rules.authentication_hint));
}

Error invalid_argument(std::string message) {
  if (message.find("not found") != std::string::npos) return Error::model_not_found(std::move(message));
  return Error::invalid_request(std::move(message));
}

Error rate_limited(std::string message, const std::optional<JsonValue>& details, const http::ResponseHead* head) {
  std::optional<Error::Duration> wait = retry_delay(details);
  if (!wait && head) wait = providers::retry_after(head->headers());
  return Error::rate_limited(std::move(message), wait);
}

}  // namespace

Error error_from_service(std::uint16_t code, const std::optional<std::string>& status, std::string message,
                         const std::optional<JsonValue>& details, const http::ResponseHead* head,
                         const ErrorRules& rules) {
  if (names_rejected_api_key(details)) return authentication(std::move(message), rules);
  if (status) {
    const std::string_view name = *status;
    if (name == "UNAUTHENTICATED" || name == "PERMISSION_DENIED") return authentication(std::move(message), rules);
    if (name == "RESOURCE_EXHAUSTED") return rate_limited(std::move(message), details, head);
    if (name == "NOT_FOUND") return Error::model_not_found(std::move(message));
    if (name == "INVALID_ARGUMENT") return invalid_argument(std::move(message));
    if (name == "FAILED_PRECONDITION" || name == "OUT_OF_RANGE") return Error::invalid_request(std::move(message));
  }
  switch (code) {
    case 400: return invalid_argument(std::move(message));
    case 401:
    case 403: return authentication(std::move(message), rules);
    case 429: return rate_limited(std::move(message), details, head);
    default: break;
  }
  if (head) return providers::error_from_status(*head, message, Error::server(head->status(), message));
  if (code >= 500) return Error::server(code, std::move(message));
  return Error::stream(std::move(message));
}

Error error_element(const JsonValue& error, const ErrorRules& rules) {
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    if (!error.is_object()) return std::nullopt;
    auto found = error.find(key);
    if (found == error.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  // A code in the HTTP range stands in for the status; any other code is kept in the message.
  std::uint16_t code = 0;
  std::optional<std::string> unusual_code;
  if (error.is_object()) {
    if (auto found = error.find("code"); found != error.end() && !found->is_null()) {
      const bool fits = found->is_number_unsigned()  ? found->get<std::uint64_t>() <= 0xFFFF
                        : found->is_number_integer() ? found->get<std::int64_t>() >= 0 && found->get<std::int64_t>() <= 0xFFFF
                                                     : false;
      if (fits) {
        code = static_cast<std::uint16_t>(found->get<std::uint64_t>());
      } else {
        unusual_code = json::write_value(*found);
      }
    }
  }
  std::optional<std::string> message = error.is_string() ? std::optional(error.get<std::string>()) : text_member("message");
  // What the error says is kept whole when it has no message of its own.
  std::string said = message && !message->empty() ? std::move(*message) : json::write_value(error);
  if (unusual_code) said += " (code " + *unusual_code + ")";
  std::optional<JsonValue> details;
  if (error.is_object()) {
    if (auto found = error.find("details"); found != error.end()) details = *found;
  }
  return error_from_service(code, text_member("status"), std::move(said), details, nullptr, rules);
}

namespace {

// Google's refusals of a thinking setting, which carry no field in their structure. "Thinking
// level is not supported for this model." refuses levels (the model takes a budget); "Thinking
// level MINIMAL is not supported for this model." (Gemini) and "... thinking_level MEDIUM is not
// supported by this model." (Vertex) one level, naming none taken; "Budget 0 is invalid. This
// model only works in thinking mode." and "Thinking can't be disabled for this model." the
// model's way to stop.
std::optional<Refusal> refused_thinking(std::string_view head) {
  if (providers::says(head, "Thinking level is not supported")) return Refusal{"thinkingLevel", {}, {}};
  for (const std::string_view marker : {std::string_view("Thinking level "), std::string_view("thinking_level ")}) {
    const std::optional<std::string_view> rest = providers::after(head, marker);
    if (!rest) continue;
    const std::optional<std::string> level = providers::name_at(*rest);
    if (level && rest->substr(level->size()).starts_with(" is not supported")) {
      return Refusal{"thinkingLevel", {}, *level};
    }
  }
  if (providers::says(head, "Budget 0 is invalid. This model only works in thinking mode") ||
      providers::says(head, "Thinking can't be disabled for this model")) {
    return Refusal{"thinking", {}, "off"};
  }
  return std::nullopt;
}

Error with_refusal(Error error) {
  if (error.kind() != ErrorKind::InvalidRequest) return error;
  std::optional<Refusal> refusal = refused_thinking(providers::refusal_head(error));
  return std::move(error).with_refusal(std::move(refusal));
}

}  // namespace

template <class Names>
Error map_error_response(const http::ResponseHead& head, std::string_view body, const ErrorRules& rules) {
  Result<ErrorResponseOf<Names>> reply = json::read<ErrorResponseOf<Names>>(body);
  if (!reply) {
    if (Result<std::vector<ErrorResponseOf<Names>>> listed = json::read<std::vector<ErrorResponseOf<Names>>>(body);
        listed && !listed->empty()) {
      reply = std::move(listed->front());
    }
  }
  if (!reply) {
    const std::string unknown = "Unknown error";
    return providers::error_from_status(head, unknown, Error::server(head.status(), unknown));
  }
  ErrorOf<Names>& error = reply->error;
  return with_refusal(
      error_from_service(error.code, error.status, std::move(error.message), error.details, &head, rules));
}

#define VANTOR_GOOGLE_FAMILY_INSTANCES(Names)                                                                       \
  template RequestOf<Names> convert_request<Names>(const CompletionRequest&, const ThinkingProfile&);                \
  template Result<CompletionResponse> convert_response<Names>(ResponseOf<Names>, std::string_view);                 \
  template Result<CompletionResponse> decode_response<Names>(std::string_view, std::string_view);                   \
  template Error map_error_response<Names>(const http::ResponseHead&, std::string_view, const ErrorRules&);         \
  template Usage usage_from<Names>(const UsageMetadataOf<Names>&);

VANTOR_GOOGLE_FAMILY_INSTANCES(GeminiNames)
VANTOR_GOOGLE_FAMILY_INSTANCES(VertexNames)

}  // namespace vantor::google_family
