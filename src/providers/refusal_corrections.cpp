#include "providers/refusal_corrections.hpp"

#include <algorithm>

#include "providers/request_notes.hpp"

namespace vantor::providers {

namespace {

std::size_t bytes_of(const Refusal& refused) {
  std::size_t bytes = sizeof(Refusal) + refused.field.size() + refused.value.size();
  for (const std::string& value : refused.values) bytes += sizeof(std::string) + value.size();
  return bytes;
}

bool same_refusal(const Refusal& a, const Refusal& b) {
  return a.kind == b.kind && a.field == b.field && a.value == b.value;
}

}  // namespace

std::vector<Refusal> with_refusal(std::vector<Refusal> known, Refusal refused) {
  const auto same = std::find_if(known.begin(), known.end(),
                                 [&refused](const Refusal& field) { return same_refusal(field, refused); });
  if (same != known.end()) {
    *same = std::move(refused);
  } else {
    known.push_back(std::move(refused));
  }
  return known;
}

std::vector<Refusal> ModelRefusals::of(std::string_view model) const {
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

bool ModelRefusals::keep(std::string_view model, Refusal refused) {
  const std::lock_guard lock(mutex_);
  const auto found = by_id_.find(model);
  Recency::iterator entry = found == by_id_.end() ? models_.end() : found->second;
  std::size_t freed = 0;
  bool replaces = false;
  if (entry != models_.end()) {
    for (const Refusal& field : entry->refused) {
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

void note_correction(std::string_view provider, std::string_view model, const Refusal& refused) {
  if (refused.kind == Refusal::Kind::Route) {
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
