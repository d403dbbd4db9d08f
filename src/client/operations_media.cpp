// The operations of the other provider kinds: embeddings, ranking, moderation, classification,
// speech, transcription, images and video. Each reads its own map only: a chat provider of the
// same name is not found here.
#include <utility>

#include "client/operations.hpp"
#include "client/operations_routing.hpp"

namespace vantor::operations {

using detail::call_by_name;
using detail::call_routed;

Task<Result<EmbeddingResponse>> embed(SharedClient client, EmbeddingRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_embedding_provider, std::move(request),
                     &EmbeddingProvider::embed);
}

Task<Result<EmbeddingResponse>> embed_with_provider(SharedClient client, std::string provider_name,
                                                    EmbeddingRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::embedding, std::move(provider_name), std::move(request),
                      &EmbeddingProvider::embed);
}

Task<Result<RankingResponse>> rank_documents(SharedClient client, RankingRequest request) {
  // The client's own routed ranking; the handle keeps the client alive while it runs.
  co_return co_await client->rank_documents(std::move(request));
}

Task<Result<RankingResponse>> rank_documents_with_provider(SharedClient client, std::string provider_name,
                                                           RankingRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::ranking, std::move(provider_name), std::move(request),
                      &RankingProvider::rank_documents);
}

Task<Result<ModerationResponse>> moderate_text(SharedClient client, ModerationRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_moderation_provider, std::move(request),
                     &ModerationProvider::moderate_text);
}

Task<Result<ModerationResponse>> moderate_text_with_provider(SharedClient client, std::string provider_name,
                                                             ModerationRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::moderation, std::move(provider_name), std::move(request),
                      &ModerationProvider::moderate_text);
}

Task<Result<ClassificationResponse>> classify_text(SharedClient client, ClassificationRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_classification_provider, std::move(request),
                     &ClassificationProvider::classify_text);
}

Task<Result<ClassificationResponse>> classify_text_with_provider(SharedClient client, std::string provider_name,
                                                                 ClassificationRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::classification, std::move(provider_name),
                      std::move(request), &ClassificationProvider::classify_text);
}

Task<Result<SynthesizeResponse>> synthesize_speech(SharedClient client, SynthesisRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_speech_provider, std::move(request),
                     &SpeechProvider::synthesize_speech);
}

Task<Result<SynthesizeResponse>> synthesize_speech_with_provider(SharedClient client, std::string provider_name,
                                                                 SynthesisRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::speech, std::move(provider_name), std::move(request),
                      &SpeechProvider::synthesize_speech);
}

Task<Result<TranscribeResponse>> transcribe_audio(SharedClient client, TranscriptionRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_transcription_provider, std::move(request),
                     &TranscriptionProvider::transcribe_audio);
}

Task<Result<TranscribeResponse>> transcribe_audio_with_provider(SharedClient client, std::string provider_name,
                                                                TranscriptionRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::transcription, std::move(provider_name),
                      std::move(request), &TranscriptionProvider::transcribe_audio);
}

Task<Result<ImageGenerationResponse>> generate_image(SharedClient client, ImageGenerationRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_image_provider, std::move(request),
                     &ImageProvider::generate_image);
}

Task<Result<ImageGenerationResponse>> generate_image_with_provider(SharedClient client, std::string provider_name,
                                                                   ImageGenerationRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::image, std::move(provider_name), std::move(request),
                      &ImageProvider::generate_image);
}

Task<Result<VideoGenerationResponse>> generate_video(SharedClient client, VideoGenerationRequest request) {
  return call_routed(std::move(client), &VantorClient::resolve_video_provider, std::move(request),
                     &VideoProvider::generate_video);
}

Task<Result<VideoGenerationResponse>> generate_video_with_provider(SharedClient client, std::string provider_name,
                                                                   VideoGenerationRequest request) {
  return call_by_name(std::move(client), &ProviderMaps::video, std::move(provider_name), std::move(request),
                      &VideoProvider::generate_video);
}

Task<Result<VideoJobStatus>> get_video_status(SharedClient client, std::string provider_name, std::string job_id) {
  return call_by_name(std::move(client), &ProviderMaps::video, std::move(provider_name), std::move(job_id),
                      &VideoProvider::get_video_status);
}

}  // namespace vantor::operations
