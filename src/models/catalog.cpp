#include "models/catalog.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "models/catalog_parser.hpp"

namespace vantor::models {
namespace {

// The credential check answered once per provider for the length of one query: the default check
// reads the environment, and the catalog has many more entries than there are providers.
class CredentialMemo {
 public:
  explicit CredentialMemo(const CredentialCheck& check) noexcept : check_(check) {}

  bool operator()(Provider provider) {
    std::optional<bool>& answer = answers_[static_cast<std::size_t>(provider)];
    if (!answer) answer = check_(provider);
    return *answer;
  }

 private:
  const CredentialCheck& check_;
  std::array<std::optional<bool>, kProviderCount> answers_{};
};

}  // namespace

Catalog::Catalog(std::string_view text) {
  CatalogLineWalk walk(text);
  while (auto info = walk.next()) entries_.push_back(std::move(*info));
  // Keys are views of the entries' texts, so the index is built once the entries stand still.
  index_.reserve(entries_.size() * 3);
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    const ModelInfo& entry = entries_[n];
    index_[entry.id].id = n;
    index_[model_name(entry.id)].raw_id = n;
    if (entry.alias) index_[*entry.alias].alias = n;
  }
}

const ModelInfo* Catalog::find(std::string_view key) const noexcept {
  const auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  const KeySlots& slots = found->second;
  // A full id names its own entry even where another entry's alias or id without prefix is
  // the same text: "openai/gpt-4o" must not turn into "openrouter/openai/gpt-4o".
  const std::optional<std::size_t>& position = slots.id ? slots.id : slots.alias ? slots.alias : slots.raw_id;
  return &entries_[*position];
}

bool Catalog::supports_structured_output(std::string_view key) const noexcept {
  const ModelInfo* info = find(key);
  return info != nullptr && info->capabilities.structured_output;
}

template <class Keep>
EntryList Catalog::select(Keep keep) const {
  EntryList selected;
  for (const ModelInfo& entry : entries_) {
    if (keep(entry)) selected.push_back(&entry);
  }
  return selected;
}

EntryList Catalog::current_models() const {
  return select([](const ModelInfo& m) { return m.status == ModelStatus::Current; });
}

EntryList Catalog::classifier_models() const {
  return select([](const ModelInfo& m) { return m.can_classify; });
}

EntryList Catalog::models_by_provider(Provider provider) const {
  return select([provider](const ModelInfo& m) { return m.provider == provider; });
}

EntryList Catalog::available_models(const CredentialCheck& check) const {
  CredentialMemo available(check);
  return select([&available](const ModelInfo& m) { return available(m.provider); });
}

EntryList Catalog::models_with_capability(std::optional<bool> vision, std::optional<bool> tools,
                                          std::optional<bool> thinking) const {
  return select([&](const ModelInfo& m) {
    const ModelCapabilities& c = m.capabilities;
    return (!vision || c.vision == *vision) && (!tools || c.tools == *tools) && (!thinking || c.thinking == *thinking);
  });
}

const ModelInfo* Catalog::cheapest_model(std::optional<std::uint32_t> min_context, bool needs_vision, bool needs_tools,
                                         const CredentialCheck& check) const {
  CredentialMemo available(check);
  // One pass keeping the first entry of the lowest sum gives what a stable sort would put first.
  const ModelInfo* best = nullptr;
  double best_price = 0.0;
  for (const ModelInfo& m : entries_) {
    if (m.status != ModelStatus::Current || !available(m.provider)) continue;
    if (min_context && m.capabilities.max_context < *min_context) continue;
    if (needs_vision && !m.capabilities.vision) continue;
    if (needs_tools && !m.capabilities.tools) continue;
    const double price = m.pricing.input_per_1m + m.pricing.output_per_1m;
    // An entry whose price is not a number ranks after every priced one.
    if (best == nullptr || price < best_price || (std::isnan(best_price) && !std::isnan(price))) {
      best = &m;
      best_price = price;
    }
  }
  return best;
}

std::vector<Provider> Catalog::providers() const {
  std::array<bool, kProviderCount> seen{};
  for (const ModelInfo& m : entries_) seen[static_cast<std::size_t>(m.provider)] = true;
  std::vector<Provider> distinct;
  for (const ProviderSpec& spec : all_providers()) {
    if (seen[static_cast<std::size_t>(spec.value)]) distinct.push_back(spec.value);
  }
  std::sort(distinct.begin(), distinct.end(),
            [](Provider a, Provider b) { return canonical_name(a) < canonical_name(b); });
  return distinct;
}

RegistryStats Catalog::stats(const CredentialCheck& check) const {
  CredentialMemo available(check);
  RegistryStats stats;
  stats.total_models = entries_.size();
  for (const ModelInfo& m : entries_) {
    if (m.status == ModelStatus::Current) ++stats.current_models;
    if (available(m.provider)) ++stats.available_models;
  }
  stats.providers = providers().size();
  return stats;
}

const Catalog& catalog() {
  // Built by the first caller; others wait for it (function-local statics are initialised
  // once, thread-safely). Never destroyed, so entries outlive every user, even at exit.
  static const Catalog* const built = new Catalog(catalog_text());
  return *built;
}

const std::vector<ModelInfo>& all_models() { return catalog().entries(); }
const ModelInfo* get_model_info(std::string_view key) { return catalog().find(key); }
std::vector<Provider> list_providers() { return catalog().providers(); }
const ModelInfo* get_cheapest_model(std::optional<std::uint32_t> min_context, bool needs_vision, bool needs_tools) {
  return catalog().cheapest_model(min_context, needs_vision, needs_tools);
}
EntryList get_current_models() { return catalog().current_models(); }
EntryList get_classifier_models() { return catalog().classifier_models(); }
EntryList get_available_models() { return catalog().available_models(); }
EntryList get_models_by_provider(Provider provider) { return catalog().models_by_provider(provider); }
EntryList get_models_with_capability(std::optional<bool> vision, std::optional<bool> tools,
                                     std::optional<bool> thinking) {
  return catalog().models_with_capability(vision, tools, thinking);
}
bool supports_structured_output(std::string_view key) { return catalog().supports_structured_output(key); }
RegistryStats get_registry_stats() { return catalog().stats(); }

}  // namespace vantor::models
