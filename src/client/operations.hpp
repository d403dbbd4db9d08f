// The client operations: every call a client makes, from the request to the provider's answer.
// Each finds one provider in the client's map of its kind and hands it the request:
//
// - routed forms read the request's "provider/model" text, look the provider part up (an
//   InvalidRequest for a malformed text, a ProviderNotFound naming the registered providers for an
//   unknown one) and give the provider the request with only the model part as its model;
// - `_with_provider` forms (and the batch operations but create_batch, and get_video_status) look
//   the exact name up (a ProviderNotFound carrying just the name) and pass the request unchanged.
//
// They keep no state, retry nothing and have no time limit of their own: retrying is the
// RetryingProvider's business, time limits the provider's. Each takes the client by shared handle
// and its inputs by value, so it can run on any thread of the runtime without its caller's
// objects; dropping an unfinished task abandons the provider's call. The client's default provider
// name never routes anything.
//
//   SharedClient client = ...;
//   Result<CompletionResponse> answer = runtime.block_on(operations::complete(client, request));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "core/batch.hpp"
#include "core/embedding.hpp"
#include "core/media.hpp"
#include "core/request.hpp"
#include "core/response.hpp"
#include "core/result.hpp"
#include "core/text_analysis.hpp"
#include "runtime/completion_stream.hpp"
#include "runtime/task.hpp"

namespace vantor::operations {

// ---- chat (the chat map)

Task<Result<CompletionResponse>> complete(SharedClient client, CompletionRequest request);
Task<Result<CompletionResponse>> complete_with_provider(SharedClient client, std::string provider_name,
                                                        CompletionRequest request);
// Ends once the provider has opened its stream; nothing of the stream is read here. The stream
// holds everything it needs and may outlive the client.
Task<Result<CompletionStream>> complete_stream(SharedClient client, CompletionRequest request);
Task<Result<CompletionStream>> complete_stream_with_provider(SharedClient client, std::string provider_name,
                                                             CompletionRequest request);
Task<Result<TokenCountResult>> count_tokens(SharedClient client, TokenCountRequest request);
Task<Result<TokenCountResult>> count_tokens_with_provider(SharedClient client, std::string provider_name,
                                                          TokenCountRequest request);

// ---- batches (the chat map)

// The provider comes from the first request's model. Every request must name that same provider
// (one batch is one job at one service); each is handed over with its model part. Refused with
// InvalidRequest: an empty list, a malformed model, a request naming another provider.
Task<Result<BatchJob>> create_batch(SharedClient client, std::vector<BatchRequest> requests);
Task<Result<BatchJob>> get_batch(SharedClient client, std::string provider_name, std::string batch_id);
Task<Result<std::vector<BatchResult>>> get_batch_results(SharedClient client, std::string provider_name,
                                                         std::string batch_id);
Task<Result<BatchJob>> cancel_batch(SharedClient client, std::string provider_name, std::string batch_id);
// The limit reaches the provider as given: absent stays absent, 0 stays 0.
Task<Result<std::vector<BatchJob>>> list_batches(SharedClient client, std::string provider_name,
                                                 std::optional<std::uint32_t> limit);

// ---- embeddings, ranking, moderation, classification (the maps of their kinds)

Task<Result<EmbeddingResponse>> embed(SharedClient client, EmbeddingRequest request);
Task<Result<EmbeddingResponse>> embed_with_provider(SharedClient client, std::string provider_name,
                                                    EmbeddingRequest request);
// The routed form is the client's own VantorClient::rank_documents.
Task<Result<RankingResponse>> rank_documents(SharedClient client, RankingRequest request);
Task<Result<RankingResponse>> rank_documents_with_provider(SharedClient client, std::string provider_name,
                                                           RankingRequest request);
Task<Result<ModerationResponse>> moderate_text(SharedClient client, ModerationRequest request);
Task<Result<ModerationResponse>> moderate_text_with_provider(SharedClient client, std::string provider_name,
                                                             ModerationRequest request);
Task<Result<ClassificationResponse>> classify_text(SharedClient client, ClassificationRequest request);
Task<Result<ClassificationResponse>> classify_text_with_provider(SharedClient client, std::string provider_name,
                                                                 ClassificationRequest request);

// ---- speech, transcription, images, video (the maps of their kinds)

Task<Result<SynthesizeResponse>> synthesize_speech(SharedClient client, SynthesisRequest request);
Task<Result<SynthesizeResponse>> synthesize_speech_with_provider(SharedClient client, std::string provider_name,
                                                                 SynthesisRequest request);
Task<Result<TranscribeResponse>> transcribe_audio(SharedClient client, TranscriptionRequest request);
Task<Result<TranscribeResponse>> transcribe_audio_with_provider(SharedClient client, std::string provider_name,
                                                                TranscriptionRequest request);
Task<Result<ImageGenerationResponse>> generate_image(SharedClient client, ImageGenerationRequest request);
Task<Result<ImageGenerationResponse>> generate_image_with_provider(SharedClient client, std::string provider_name,
                                                                   ImageGenerationRequest request);
Task<Result<VideoGenerationResponse>> generate_video(SharedClient client, VideoGenerationRequest request);
Task<Result<VideoGenerationResponse>> generate_video_with_provider(SharedClient client, std::string provider_name,
                                                                   VideoGenerationRequest request);
// The job id reaches the provider unchanged (not checked, possibly empty).
Task<Result<VideoJobStatus>> get_video_status(SharedClient client, std::string provider_name, std::string job_id);

}  // namespace vantor::operations
