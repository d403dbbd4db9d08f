// The interfaces of the further provider kinds: speech, transcription, image, video, ranking,
// moderation and classification. Each begins with the provider's name, then the operations the
// client calls, which take their request whole. No provider here implements them yet; they
// follow the chat interface's rules (shared, immutable, concurrent calls).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/media.hpp"
#include "core/result.hpp"
#include "core/text_analysis.hpp"
#include "runtime/task.hpp"

namespace vantor {

class SpeechProvider {
 public:
  virtual ~SpeechProvider() = default;
  virtual std::string_view name() const = 0;
  virtual Task<Result<SynthesizeResponse>> synthesize_speech(SynthesisRequest request) const = 0;
};

class TranscriptionProvider {
 public:
  virtual ~TranscriptionProvider() = default;
  virtual std::string_view name() const = 0;
  virtual Task<Result<TranscribeResponse>> transcribe_audio(TranscriptionRequest request) const = 0;
};

class ImageProvider {
 public:
  virtual ~ImageProvider() = default;
  virtual std::string_view name() const = 0;
  virtual Task<Result<ImageGenerationResponse>> generate_image(ImageGenerationRequest request) const = 0;
};

class VideoProvider {
 public:
  virtual ~VideoProvider() = default;
  virtual std::string_view name() const = 0;
  virtual Task<Result<VideoGenerationResponse>> generate_video(VideoGenerationRequest request) const = 0;
  // The job id is taken by value: a coroutine must own what it reads after suspending.
  virtual Task<Result<VideoJobStatus>> get_video_status(std::string job_id) const = 0;
};

class RankingProvider {
 public:
  virtual ~RankingProvider() = default;
  virtual std::string_view name() const = 0;
  virtual Task<Result<RankingResponse>> rank_documents(RankingRequest request) const = 0;
};

class ModerationProvider {
 public:
  virtual ~ModerationProvider() = default;
  virtual std::string_view name() const = 0;
  virtual Task<Result<ModerationResponse>> moderate_text(ModerationRequest request) const = 0;
};

class ClassificationProvider {
 public:
  virtual ~ClassificationProvider() = default;
  virtual std::string_view name() const = 0;
  virtual Task<Result<ClassificationResponse>> classify_text(ClassificationRequest request) const = 0;
};

}  // namespace vantor
