#include "client/client.hpp"

#include <algorithm>

#include "client/operations_routing.hpp"
#include "client/routing.hpp"

namespace vantor {
namespace {

// Sorted: a hash map's order changes from run to run, a listing should not.
template <class Provider>
std::vector<std::string> names_of(const ProviderMap<Provider>& map) {
  std::vector<std::string> names;
  names.reserve(map.size());
  for (const auto& entry : map) names.push_back(entry.first);
  std::sort(names.begin(), names.end());
  return names;
}

template <class Provider>
Result<Resolved<Provider>> resolve_in(const ProviderMap<Provider>& map, std::string_view prefix,
                                      std::string_view model) {
  Result<ProviderModel> parsed = parse_provider_model(model);
  if (!parsed) return std::move(parsed).error();
  if (auto found = map.find(std::string(parsed->provider)); found != map.end()) {
    return Resolved<Provider>{found->second, std::string(parsed->model)};
  }
  return Error::provider_not_found(not_configured_message(prefix, parsed->provider, names_of(map)));
}

}  // namespace

VantorClient::VantorClient(std::optional<std::string> default_provider, ProviderMaps maps)
    : default_provider_(std::move(default_provider)), maps_(std::move(maps)) {}

Result<Resolved<ChatProvider>> VantorClient::resolve_provider(std::string_view model) const {
  return resolve_in(maps_.chat, "Provider '", model);
}
Result<Resolved<EmbeddingProvider>> VantorClient::resolve_embedding_provider(std::string_view model) const {
  return resolve_in(maps_.embedding, "Embedding provider '", model);
}
Result<Resolved<SpeechProvider>> VantorClient::resolve_speech_provider(std::string_view model) const {
  return resolve_in(maps_.speech, "Speech provider '", model);
}
Result<Resolved<TranscriptionProvider>> VantorClient::resolve_transcription_provider(std::string_view model) const {
  return resolve_in(maps_.transcription, "Transcription provider '", model);
}
Result<Resolved<ImageProvider>> VantorClient::resolve_image_provider(std::string_view model) const {
  return resolve_in(maps_.image, "Image provider '", model);
}
Result<Resolved<VideoProvider>> VantorClient::resolve_video_provider(std::string_view model) const {
  return resolve_in(maps_.video, "Video provider '", model);
}
Result<Resolved<RankingProvider>> VantorClient::resolve_ranking_provider(std::string_view model) const {
  return resolve_in(maps_.ranking, "Ranking provider '", model);
}
Result<Resolved<ModerationProvider>> VantorClient::resolve_moderation_provider(std::string_view model) const {
  return resolve_in(maps_.moderation, "Moderation provider '", model);
}
Result<Resolved<ClassificationProvider>> VantorClient::resolve_classification_provider(
    std::string_view model) const {
  return resolve_in(maps_.classification, "Classification provider '", model);
}

std::vector<std::string> VantorClient::providers() const { return names_of(maps_.chat); }
std::vector<std::string> VantorClient::embedding_providers() const { return names_of(maps_.embedding); }
std::vector<std::string> VantorClient::speech_providers() const { return names_of(maps_.speech); }
std::vector<std::string> VantorClient::transcription_providers() const { return names_of(maps_.transcription); }
std::vector<std::string> VantorClient::image_providers() const { return names_of(maps_.image); }
std::vector<std::string> VantorClient::video_providers() const { return names_of(maps_.video); }
std::vector<std::string> VantorClient::ranking_providers() const { return names_of(maps_.ranking); }
std::vector<std::string> VantorClient::moderation_providers() const { return names_of(maps_.moderation); }
std::vector<std::string> VantorClient::classification_providers() const {
  return names_of(maps_.classification);
}

bool VantorClient::supports_embeddings(std::string_view provider_name) const {
  return maps_.embedding.contains(std::string(provider_name));
}

SharedChatProvider VantorClient::default_provider() const {
  if (!default_provider_) return nullptr;
  auto found = maps_.chat.find(*default_provider_);
  return found == maps_.chat.end() ? nullptr : found->second;
}

Task<Result<RankingResponse>> VantorClient::rank_documents(RankingRequest request) const {
  return operations::detail::call_routed(this, &VantorClient::resolve_ranking_provider, std::move(request),
                                         &RankingProvider::rank_documents);
}

}  // namespace vantor
