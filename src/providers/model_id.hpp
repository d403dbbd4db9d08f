// A model id read once into what the model tables key on: its family ("gpt", "o", "grok",
// "gemini", "claude"), its version and its variant, whichever service names it and however.
//
//   parse_model_id("gpt-5.1-codex-max")                       {"gpt", 5.1, "codex-max"}
//   parse_model_id("ft:gpt-5-mini:acme:image-captions:id")    {"gpt", 5.0, "mini", fine-tune}
//   parse_model_id("us.anthropic.claude-opus-4-7-v1:0")       {"claude", 4.7, "opus"}
//   parse_model_id("claude-3-7-sonnet@20250219")              {"claude", 3.7, "sonnet"}
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::providers {

struct ModelVersion {
  int major = 0;
  int minor = 0;
  friend constexpr auto operator<=>(const ModelVersion&, const ModelVersion&) = default;
};

struct ModelId {
  std::string family;                   // the id's first word, lowercase ("o" of "o3-mini")
  std::optional<ModelVersion> version;  // none: the id names no version ("claude-mythos-preview")
  // The id's other words, lowercase, joined by '-' in their order ("pro", "codex-max", "opus",
  // "flash-lite"); letters glued to the version start it ("gpt-4o-mini": "o-mini"). Dates,
  // revisions ("001", "v1") and the version are not among them.
  std::string variant;
  bool fine_tune = false;  // "ft:BASE:...": only BASE was read, never the tuner's own words

  // Whether `word` is one of the variant's words ("codex" of "codex-max").
  bool has_word(std::string_view word) const;
};

// The id is read without regard to case. Left aside before reading: a fine-tune's words after its
// base model, a path ("models/", an ARN's "...foundation-model/"), Bedrock's region and maker
// prefixes ("us.anthropic.") and its revision (":0"), Vertex's "@date". The version is the first
// number of at most two digits ("5.2", "4-7": major and minor; "3" alone: 3.0); Azure's "gpt-35"
// is 3.5.
ModelId parse_model_id(std::string_view id);

}  // namespace vantor::providers
