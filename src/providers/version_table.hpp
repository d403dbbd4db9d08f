// The one shape of the makers' model tables and its one lookup. A row holds for its family, and
// for the variants its variant word starts when it names one, from its version until the next row
// of the same family and variant. Each maker keeps its own rules as the row's value:
//
//   constexpr VersionRow<ModelRules> kRows[] = {{"gpt", "", {5, 2}, ...}, {"gpt", "pro", {5, 2}, ...}};
//   const RowLookup<ModelRules> found = look_up<ModelRules>(kRows, id.family, id.variant, id.version);
//   // found.rules: "gpt-5.4-pro" takes the pro row of 5.2, never the generic row of 5.4
//
// An id no row holds for takes its maker's fallbacks, which the lookup takes too:
//
//   const ModelRules& rules = rules_of<ModelRules>(kRows, id.family, id.variant, id.version,
//                                                 {.newest = kNewest, .older = kOldest}, IdAge::Unknown);
//   // an unknown family, a newer variant, no version: kNewest; a family's version before its
//   // first row, or an id the maker recognises as older (IdAge::Older): kOldest
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/request.hpp"
#include "providers/model_id.hpp"

namespace vantor::providers {

template <class Rules>
struct VersionRow {
  std::string_view family;
  std::string_view variant;  // empty: every variant; else the variants this word starts ("pro", "codex-max")
  ModelVersion since;
  Rules rules;
};

template <class Rules>
struct RowLookup {
  const Rules* rules = nullptr;   // the row that holds; none: no row of the family holds for the version
  const Rules* oldest = nullptr;  // the family's oldest row; none: the table has no row of the family
};

// Whether `variant` starts with the word(s) of `row_variant` ("pro" of "pro-2025"; not of "prox").
constexpr bool variant_starts(std::string_view row_variant, std::string_view variant) {
  if (!variant.starts_with(row_variant)) return false;
  return variant.size() == row_variant.size() || variant[row_variant.size()] == '-';
}

// The row that holds for the id: of the rows naming a variant the id's starts, the latest whose
// version the id's has reached; else the same of the family's generic rows. An id naming no
// version is of the family's newest. A variant's rows win over the generic ones of any version.
template <class Rules>
RowLookup<Rules> look_up(std::span<const VersionRow<Rules>> rows, std::string_view family, std::string_view variant,
                         const std::optional<ModelVersion>& version) {
  const VersionRow<Rules>* generic = nullptr;
  const VersionRow<Rules>* named = nullptr;
  const VersionRow<Rules>* oldest = nullptr;
  for (const VersionRow<Rules>& row : rows) {
    if (row.family != family) continue;
    if (!oldest || row.since < oldest->since) oldest = &row;
    if (version && *version < row.since) continue;
    const VersionRow<Rules>*& slot = row.variant.empty() ? generic : named;
    if (!row.variant.empty() && !variant_starts(row.variant, variant)) continue;
    if (!slot || slot->since <= row.since) slot = &row;
  }
  const VersionRow<Rules>* found = named ? named : generic;
  return {found ? &found->rules : nullptr, oldest ? &oldest->rules : nullptr};
}

// What an id no row holds for takes.
template <class Rules>
struct Fallbacks {
  const Rules& newest;  // an unknown family or variant, a newer version
  const Rules& older;   // a known family's version before its first row, an id recognisably older
};

// Whether the maker recognises an id as older than its tables, by a form of its own ("claude-2.1",
// a Gemini before 2.5).
enum class IdAge : std::uint8_t { Unknown, Older };

// The rules of the row that holds for the id, else the fallback it takes.
template <class Rules>
const Rules& rules_of(std::span<const VersionRow<Rules>> rows, std::string_view family, std::string_view variant,
                      const std::optional<ModelVersion>& version, const Fallbacks<Rules>& fallbacks, IdAge age) {
  const RowLookup<Rules> found = look_up(rows, family, variant, version);
  if (found.rules) return *found.rules;
  return found.oldest || age == IdAge::Older ? fallbacks.older : fallbacks.newest;
}

// The row of a thinking effort in a maker's table of efforts (each row's `effort`), and the least
// one whose `budget` holds a given budget (the last where none does).
template <class Row>
const Row& effort_row(std::span<const Row> rows, ThinkingEffort effort) {
  for (const Row& row : rows) {
    if (row.effort == effort) return row;
  }
  return rows.back();
}

template <class Row>
const Row& effort_for_budget(std::span<const Row> rows, std::uint32_t budget) {
  for (const Row& row : rows) {
    if (budget <= row.budget) return row;
  }
  return rows.back();
}

}  // namespace vantor::providers
