// The client's providers by kind: one map per interface, from registration name (exact,
// case-sensitive) to the shared provider object. One object may sit in two maps (OpenAI and
// Cohere serve both chat and embeddings).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "interfaces/chat_provider.hpp"
#include "interfaces/embedding_provider.hpp"
#include "interfaces/media_providers.hpp"

namespace vantor {

template <class Provider>
using ProviderMap = std::unordered_map<std::string, std::shared_ptr<const Provider>>;

struct ProviderMaps {
  ProviderMap<ChatProvider> chat;
  ProviderMap<EmbeddingProvider> embedding;
  ProviderMap<SpeechProvider> speech;
  ProviderMap<TranscriptionProvider> transcription;
  ProviderMap<ImageProvider> image;
  ProviderMap<VideoProvider> video;
  ProviderMap<RankingProvider> ranking;
  ProviderMap<ModerationProvider> moderation;
  ProviderMap<ClassificationProvider> classification;
};

}  // namespace vantor
