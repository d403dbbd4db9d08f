// The constant identity answers of the built-in providers: name, default model, published model
// list and the three capability flags of the chat interface, plus the identity answers of the
// two embedding implementers. Providers answer their queries from these records; answers that
// come from a provider's settings (Vertex's configured model, RunPod's endpoint id, Baseten's
// model id, an OpenAI-compatible service's record) are the provider's own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "interfaces/chat_provider.hpp"

namespace vantor {

struct ChatIdentity {
  std::string_view name;  // also the registration name
  std::optional<std::string_view> default_model;
  std::optional<ModelList> supported_models;
  bool supports_tools = true;
  bool supports_vision = false;
  bool supports_streaming = true;
};

struct EmbeddingIdentity {
  std::string_view name;
  std::string_view default_embedding_model;
  ModelList supported_embedding_models;
  std::size_t max_batch_size = 0;
  std::span<const std::pair<std::string_view, std::size_t>> dimensions;  // model id -> vector length
  ModelList dimension_models;  // models whose requests may ask for a vector length

  // Whole-id, case-sensitive matches; no prefixes or aliases.
  std::optional<std::size_t> embedding_dimensions(std::string_view model) const noexcept;
  bool supports_dimensions(std::string_view model) const noexcept;
};

namespace identities {

extern const ChatIdentity anthropic;
extern const ChatIdentity openai;
extern const ChatIdentity azure;
extern const ChatIdentity openrouter;
extern const ChatIdentity google;
extern const ChatIdentity vertex;  // default model: the configured one when set, else this one
extern const ChatIdentity bedrock;
extern const ChatIdentity fireworks;
extern const ChatIdentity groq;
extern const ChatIdentity mistral;
extern const ChatIdentity deepseek;
extern const ChatIdentity sambanova;
extern const ChatIdentity cerebras;
extern const ChatIdentity huggingface;
extern const ChatIdentity replicate;
extern const ChatIdentity runpod;    // default model: its endpoint id
extern const ChatIdentity baseten;   // default model: its model id when set
extern const ChatIdentity databricks;
extern const ChatIdentity cloudflare;
extern const ChatIdentity cohere;
extern const ChatIdentity ai21;
extern const ChatIdentity watsonx;
extern const ChatIdentity alibaba;
extern const ChatIdentity datarobot;
extern const ChatIdentity maritaca;
extern const ChatIdentity baidu;
extern const ChatIdentity jina;
extern const ChatIdentity voyage;
extern const ChatIdentity stability;

extern const EmbeddingIdentity openai_embeddings;
extern const EmbeddingIdentity cohere_embeddings;

// Every chat identity above, in the order of declaration.
std::span<const ChatIdentity* const> all_chat();

}  // namespace identities

}  // namespace vantor
