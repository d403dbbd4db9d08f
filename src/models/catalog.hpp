// The model catalog: every entry of the built-in catalog text, an index by key, and the queries.
//
//   const ModelInfo* m = models::get_model_info("openai/gpt-4o");   // nullptr when unknown
//   for (const ModelInfo* m : models::get_models_by_provider(Provider::Anthropic)) ...
//   const ModelInfo* cheap = models::get_cheapest_model(200'000, /*needs_vision=*/true, false);
//
// The process-wide catalog is built on first use, once, behind a thread-safe one-time
// initialiser, and never changes afterwards: its entries live until the process ends, so the
// pointers handed out stay valid and may be shared between threads. A Catalog can also be built
// from any text in the catalog format (tests use small fixtures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "models/model_info.hpp"
#include "models/provider.hpp"

namespace vantor::models {

struct RegistryStats {
  std::uint64_t total_models = 0;
  std::uint64_t current_models = 0;    // status Current
  std::uint64_t providers = 0;         // distinct providers among the entries
  std::uint64_t available_models = 0;  // entries whose provider has credentials
};

using EntryList = std::vector<const ModelInfo*>;
// Whether a provider counts as configured; has_credentials (the environment) by default. A query
// asks it at most once per provider.
using CredentialCheck = std::function<bool(Provider)>;

class Catalog {
 public:
  explicit Catalog(std::string_view text);
  Catalog(const Catalog&) = delete;  // the index refers into the entries
  Catalog& operator=(const Catalog&) = delete;

  // Every entry, in text order.
  const std::vector<ModelInfo>& entries() const noexcept { return entries_; }

  // Exact, case-sensitive match of the whole key: a full id first, then an alias, then an id
  // without its prefix; where entries share a key of the same kind, the later one wins.
  const ModelInfo* find(std::string_view key) const noexcept;
  bool supports_structured_output(std::string_view key) const noexcept;

  EntryList current_models() const;
  EntryList classifier_models() const;
  EntryList models_by_provider(Provider provider) const;
  EntryList available_models(const CredentialCheck& available = has_credentials) const;
  // The entries that agree with every flag given; an absent flag does not filter.
  EntryList models_with_capability(std::optional<bool> vision, std::optional<bool> tools,
                                   std::optional<bool> thinking) const;
  // Among Current entries of available providers that meet the needs, the one with the lowest
  // input + output price; the earliest in text order among equal prices. Null when none.
  const ModelInfo* cheapest_model(std::optional<std::uint32_t> min_context, bool needs_vision, bool needs_tools,
                                  const CredentialCheck& available = has_credentials) const;
  // The distinct providers of the entries, ordered by canonical name.
  std::vector<Provider> providers() const;
  RegistryStats stats(const CredentialCheck& available = has_credentials) const;

 private:
  struct KeySlots {  // the entry position each kind of key names
    std::optional<std::size_t> id;
    std::optional<std::size_t> alias;
    std::optional<std::size_t> raw_id;
  };

  template <class Keep>
  EntryList select(Keep keep) const;

  std::vector<ModelInfo> entries_;
  std::unordered_map<std::string_view, KeySlots> index_;  // keys view the entries' own texts
};

// The built-in catalog, built from the compiled-in text on first call.
const Catalog& catalog();

// The compiled-in catalog text.
std::string_view catalog_text() noexcept;

// The queries over the built-in catalog.
const std::vector<ModelInfo>& all_models();
const ModelInfo* get_model_info(std::string_view key);
std::vector<Provider> list_providers();
const ModelInfo* get_cheapest_model(std::optional<std::uint32_t> min_context, bool needs_vision, bool needs_tools);
EntryList get_current_models();
EntryList get_classifier_models();
EntryList get_available_models();
EntryList get_models_by_provider(Provider provider);
EntryList get_models_with_capability(std::optional<bool> vision, std::optional<bool> tools,
                                     std::optional<bool> thinking);
bool supports_structured_output(std::string_view key);
RegistryStats get_registry_stats();

}  // namespace vantor::models
