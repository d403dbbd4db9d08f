#include "providers/refusal_corrections.hpp"

#include <algorithm>

#include "providers/request_notes.hpp"

namespace vantor::providers {

namespace {

// Every scan below moves forward through the message's head, so reading a refusal costs at most
// a few passes over kRefusalReadBytes, whatever the service or a proxy sent.

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// A field's name as it starts `text`: its name characters, no longer than a name may be; none when
// there are none or too many. A trailing sentence's full stop is not part of it.
std::optional<std::string> name_at(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && is_name_char(text[length])) {
    if (++length > kRefusedNameBytes) return std::nullopt;
  }
  while (length > 0 && text[length - 1] == '.') --length;
  if (length == 0) return std::nullopt;
  return std::string(text.substr(0, length));
}

// The text after the first `marker` in `text`; none without it.
std::optional<std::string_view> after(std::string_view text, std::string_view marker) {
  const std::size_t at = text.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  return text.substr(at + marker.size());
}

// The quoted text that starts `text` ('...' or "..."), bounded as a name is.
std::optional<std::string> quoted_at(std::string_view text, char quote) {
  if (text.empty() || text[0] != quote) return std::nullopt;
  const std::size_t end = text.substr(1, kRefusedNameBytes + 1).find(quote);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(1, end));
}

// "presencePenalty" as "presence_penalty": xAI names some fields as its gRPC API spells them.
std::string snake_case(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

// The values of "Supported values are: 'low', 'medium', and 'high'.", at most kRefusedValues.
std::vector<std::string> supported_values(std::string_view head) {
  std::vector<std::string> values;
  std::optional<std::string_view> rest = after(head, "Supported values are:");
  if (!rest) return values;
  std::string_view text = *rest;
  while (values.size() < kRefusedValues) {
    const std::size_t start = text.find_first_not_of(" ,");
    if (start == std::string_view::npos) break;
    text.remove_prefix(start);
    if (text.starts_with("and ")) text.remove_prefix(4);
    std::optional<std::string> value = quoted_at(text, '\'');
    if (!value) break;
    text.remove_prefix(value->size() + 2);
    values.push_back(std::move(*value));
  }
  return values;
}

// The value a refusal says was refused: "... does not support 'max' ..." or "Unsupported value:
// 'none' is not supported ..."; empty when it names none.
std::string refused_value(std::string_view head) {
  if (std::optional<std::string_view> rest = after(head, "does not support '")) {
    if (const std::size_t end = rest->substr(0, kRefusedNameBytes + 1).find('\''); end != std::string_view::npos) {
      return std::string(rest->substr(0, end));
    }
  }
  if (std::optional<std::string_view> rest = after(head, "Unsupported value: ")) {
    if (std::optional<std::string> value = quoted_at(*rest, '\'');
        value && rest->substr(value->size() + 2).starts_with(" is not supported")) {
      return std::move(*value);
    }
  }
  return {};
}

// A refusal that names the route taking what chat completions refused: function tools with
// reasoning ("... not supported for gpt-6-astra in /v1/chat/completions. To use function tools,
// use /v1/responses or set reasoning_effort to 'none'." and the older "Please use /v1/responses
// instead."), or the model itself ("This model is only supported in v1/responses and not in
// v1/chat/completions.", the 404 every model served on the Responses API alone gives).
std::optional<RefusedField> refused_route(std::string_view head) {
  const auto route = [](std::string_view refused) {
    return RefusedField{std::string(refused), {"responses"}, {}, RefusedField::Kind::Route};
  };
  if (head.find("Function tools with reasoning_effort are not supported") != std::string_view::npos &&
      head.find("/v1/responses") != std::string_view::npos) {
    return route("tools");
  }
  if (head.find("only supported in v1/responses and not in v1/chat/completions") != std::string_view::npos) {
    return route("model");
  }
  return std::nullopt;
}

// By the structure: the param, with the values taken where the message names them. A value the
// structure calls invalid is read as a refusal only where the values taken are named: else it
// may be a value out of the caller's range.
std::optional<RefusedField> by_structure(const std::string& param, std::string_view code, std::string_view head) {
  std::optional<std::string> field = name_at(param);
  if (!field || field->size() != param.size()) return std::nullopt;
  if (code == "unsupported_parameter") return RefusedField{std::move(*field), {}, {}};
  if (code != "unsupported_value" && code != "invalid_value") return std::nullopt;
  std::vector<std::string> values = supported_values(head);
  if (code == "invalid_value" && values.empty()) return std::nullopt;
  return RefusedField{std::move(*field), std::move(values), refused_value(head)};
}

// Anthropic's '"thinking.type.disabled" is not supported for this model.' with the form to use
// instead where it names one (' Use "thinking.type.adaptive" ...'): the refused form, with the
// named one's last word.
std::optional<RefusedField> refused_form(std::string_view head) {
  constexpr std::string_view kTail = "\" is not supported for this model.";
  const std::size_t tail = head.find(kTail);
  if (tail == std::string_view::npos) return std::nullopt;
  const std::size_t open = head.substr(0, tail).rfind('"');
  if (open == std::string_view::npos || tail - open - 1 > kRefusedNameBytes) return std::nullopt;
  const std::string_view form = head.substr(open + 1, tail - open - 1);
  const std::optional<std::string> name = name_at(form);
  const std::size_t dot = form.rfind('.');
  if (!name || name->size() != form.size() || dot == std::string_view::npos) return std::nullopt;
  RefusedField refused{std::string(form), {}, {}};
  const std::string_view rest = head.substr(tail + kTail.size());
  if (rest.starts_with(" Use \"")) {
    const std::optional<std::string> use = quoted_at(rest.substr(5), '"');
    const std::string_view prefix = form.substr(0, dot + 1);  // "thinking.type."
    if (use && std::string_view(*use).starts_with(prefix) && use->size() > prefix.size()) {
      refused.values.push_back(use->substr(prefix.size()));
    }
  }
  return refused;
}

// Google's refusals of a thinking setting, which carry no param. "Thinking level is not supported
// for this model." refuses levels (the model takes a budget); "Thinking level MINIMAL is not
// supported for this model." (Gemini) and "... thinking_level MEDIUM is not supported by this
// model." (Vertex) one level, naming none taken; "Budget 0 is invalid. This model only works in
// thinking mode." and "Thinking can't be disabled for this model." the model's way to stop.
std::optional<RefusedField> refused_thinking(std::string_view head) {
  if (head.find("Thinking level is not supported") != std::string_view::npos) {
    return RefusedField{"thinkingLevel", {}, {}};
  }
  for (const std::string_view marker : {std::string_view("Thinking level "), std::string_view("thinking_level ")}) {
    const std::optional<std::string_view> rest = after(head, marker);
    if (!rest) continue;
    const std::optional<std::string> level = name_at(*rest);
    if (level && rest->substr(level->size()).starts_with(" is not supported")) {
      return RefusedField{"thinkingLevel", {}, *level};
    }
  }
  if (head.find("Budget 0 is invalid. This model only works in thinking mode") != std::string_view::npos ||
      head.find("Thinking can't be disabled for this model") != std::string_view::npos) {
    return RefusedField{"thinking", {}, "off"};
  }
  return std::nullopt;
}

// By the message, where the service's structure names no field.
std::optional<RefusedField> by_message(std::string_view head) {
  const auto named = [](std::optional<std::string> field) -> std::optional<RefusedField> {
    if (!field) return std::nullopt;
    return RefusedField{std::move(*field), {}, {}};
  };
  // OpenAI: the parameter, or a value of it with the values it takes (or only its default).
  if (std::optional<std::string_view> rest = after(head, "Unsupported parameter: ")) {
    if (std::optional<std::string> field = quoted_at(*rest, '\'')) return named(name_at(*field));
  }
  if (std::optional<std::string_view> rest = after(head, "Unsupported value: ")) {
    std::optional<std::string> field = quoted_at(*rest, '\'');
    if (field && rest->substr(field->size() + 2).starts_with(" does not support")) {
      std::optional<std::string> name = name_at(*field);
      if (!name) return std::nullopt;
      return RefusedField{std::move(*name), supported_values(head), refused_value(head)};
    }
  }
  // Azure's refusal of a field its deployment's model does not know.
  if (std::optional<std::string_view> rest = after(head, "Unrecognized request argument supplied: ")) {
    return named(name_at(*rest));
  }
  // xAI, in its older and its current form ("Model grok-4.6 does not support parameter stop.").
  if (std::optional<std::string_view> rest = after(head, "Argument not supported on this model: ")) {
    if (std::optional<std::string> field = name_at(*rest)) return RefusedField{snake_case(*field), {}, {}};
  }
  constexpr std::string_view kModelParameter = " does not support parameter ";
  if (const std::size_t at = head.find(kModelParameter); at != std::string_view::npos) {
    const std::string_view before = head.substr(0, at);
    const std::size_t model = before.rfind("Model ");
    if (model != std::string_view::npos && before.size() > model + 6 &&
        before.find_first_of(" \t\n", model + 6) == std::string_view::npos) {
      if (std::optional<std::string> field = name_at(head.substr(at + kModelParameter.size()))) {
        return RefusedField{snake_case(*field), {}, {}};
      }
    }
  }
  if (std::optional<RefusedField> thinking = refused_thinking(head)) return thinking;
  // Anthropic: a form of a field; a field the model no longer takes.
  if (std::optional<RefusedField> form = refused_form(head)) return form;
  constexpr std::string_view kDeprecated = "` is deprecated for this model";
  if (const std::size_t at = head.find(kDeprecated); at != std::string_view::npos) {
    const std::size_t open = head.substr(0, at).rfind('`');
    if (open != std::string_view::npos && at - open - 1 <= kRefusedNameBytes) {
      const std::string_view field = head.substr(open + 1, at - open - 1);
      if (std::optional<std::string> name = name_at(field); name && name->size() == field.size()) return named(name);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<RefusedField> refused_field_of(const Error& error) {
  const std::string_view head = std::string_view(error.message()).substr(0, kRefusalReadBytes);
  // OpenAI answers a model it serves on the Responses API alone with a 404, as if chat
  // completions did not know it.
  if (error.kind() != ErrorKind::InvalidRequest && error.kind() != ErrorKind::ModelNotFound) return std::nullopt;
  if (std::optional<RefusedField> route = refused_route(head)) return route;
  if (error.kind() != ErrorKind::InvalidRequest) return std::nullopt;
  // OpenAI refuses every reasoning summary to an organisation it has not verified; the reasoning
  // itself goes on without one.
  if (head.find("must be verified to generate reasoning summaries") != std::string_view::npos) {
    return RefusedField{"reasoning.summary", {}, {}};
  }
  if (error.param() && error.param_code()) return by_structure(*error.param(), *error.param_code(), head);
  return by_message(head);
}

namespace {

std::size_t bytes_of(const RefusedField& refused) {
  std::size_t bytes = sizeof(RefusedField) + refused.field.size() + refused.value.size();
  for (const std::string& value : refused.values) bytes += sizeof(std::string) + value.size();
  return bytes;
}

bool same_refusal(const RefusedField& a, const RefusedField& b) {
  return a.kind == b.kind && a.field == b.field && a.value == b.value;
}

}  // namespace

std::vector<RefusedField> with_refusal(std::vector<RefusedField> known, RefusedField refused) {
  const auto same = std::find_if(known.begin(), known.end(),
                                 [&refused](const RefusedField& field) { return same_refusal(field, refused); });
  if (same != known.end()) {
    *same = std::move(refused);
  } else {
    known.push_back(std::move(refused));
  }
  return known;
}

std::vector<RefusedField> ModelRefusals::of(std::string_view model) const {
  const std::lock_guard lock(mutex_);
  const auto found = by_id_.find(model);
  if (found == by_id_.end()) return {};
  models_.splice(models_.begin(), models_, found->second);
  return found->second->refused;
}

bool ModelRefusals::make_room(std::size_t needed, Recency::const_iterator kept) {
  if (needed > kBytes) return false;
  const bool new_model = kept == models_.end();
  while (bytes_ + needed > kBytes || (new_model && by_id_.size() >= kModels)) {
    auto last = std::prev(models_.end());
    if (last == kept) {
      if (last == models_.begin()) return false;  // the model itself is all the store holds
      --last;
    }
    bytes_ -= last->bytes;
    by_id_.erase(last->id);
    models_.erase(last);
  }
  return true;
}

bool ModelRefusals::keep(std::string_view model, RefusedField refused) {
  const std::lock_guard lock(mutex_);
  const auto found = by_id_.find(model);
  Recency::iterator entry = found == by_id_.end() ? models_.end() : found->second;
  std::size_t freed = 0;
  bool replaces = false;
  if (entry != models_.end()) {
    for (const RefusedField& field : entry->refused) {
      if (same_refusal(field, refused)) {
        freed = bytes_of(field);
        replaces = true;
      }
    }
    if (!replaces && entry->refused.size() >= kFieldsPerModel) return false;
  }
  const std::size_t model_bytes = entry == models_.end() ? sizeof(Model) + model.size() : 0;
  const std::size_t added = bytes_of(refused) + model_bytes;
  if (added > freed && !make_room(added - freed, entry)) return false;
  if (entry == models_.end()) {
    models_.push_front(Model{std::string(model), {}, model_bytes});
    entry = models_.begin();
    by_id_.emplace(entry->id, entry);
  } else {
    models_.splice(models_.begin(), models_, entry);
  }
  const std::size_t field_bytes = bytes_of(refused);
  entry->refused = with_refusal(std::move(entry->refused), std::move(refused));
  entry->bytes += field_bytes - freed;
  bytes_ += field_bytes - freed + model_bytes;
  return true;
}

bool extra_sets(const std::optional<JsonValue>& extra, std::string_view member) {
  if (!extra || !extra->is_object()) return false;
  return extra->contains(member);
}

std::string_view first_name(std::string_view field) { return field.substr(0, field.find('.')); }

void note_correction(std::string_view provider, std::string_view model, const RefusedField& refused) {
  if (refused.kind == RefusedField::Kind::Route) {
    note_request_change(provider, model,
                        refused.field == "tools"
                            ? "function tools with reasoning sent again by the Responses API: chat completions refused them"
                            : "sent again by the Responses API: chat completions refused the model");
    return;
  }
  std::string change = refused.field + " corrected and the request sent again: the model refused it";
  if (!refused.values.empty()) {
    change += ", taking ";
    for (std::size_t at = 0; at < refused.values.size(); ++at) {
      if (at > 0) change += ", ";
      change += '"' + refused.values[at] + '"';
    }
  }
  note_request_change(provider, model, change);
}

}  // namespace vantor::providers
