// What the Python audio classes hold, and how the clients turn them into the core speech and
// transcription records and back. No Python in here: the classes themselves are in audio.hpp.
//
// The Python requests leave model and voice optional; the core records the clients send always
// name both, so the defaults are filled in here, once for both clients:
//
//   vantor::TranscriptionRequest sent = to_core(audio::TranscriptionRequest{.audio_bytes = bytes});
//   // sent.model == "deepgram/nova-2", sent.audio.file_name == "audio.mp3"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/media.hpp"

namespace vantor::py::audio {

inline constexpr const char* kDefaultSpeechModel = "elevenlabs/eleven_monolingual_v1";
inline constexpr const char* kDefaultVoice = "default";
inline constexpr const char* kDefaultTranscriptionModel = "deepgram/nova-2";
// Whatever the audio really is: the services the defaults name sniff the format themselves.
inline constexpr const char* kAudioFileName = "audio.mp3";
inline constexpr const char* kAudioContentType = "audio/mpeg";

// ---- speech synthesis ---------------------------------------------------------------------------

enum class LatencyMode : std::uint8_t { LowestLatency, LowLatency, Balanced, HighQuality, HighestQuality };

struct VoiceSettings {
  float stability = 0.5F;
  float similarity_boost = 0.75F;
  std::optional<float> style;
  bool use_speaker_boost = false;
};

// Options Python code builds for itself; no client call reads them.
struct SynthesizeOptions {
  std::optional<std::string> model_id;
  std::optional<VoiceSettings> voice_settings = VoiceSettings{};
  std::uint8_t latency_mode = static_cast<std::uint8_t>(LatencyMode::Balanced);
  std::optional<std::string> output_format = "mp3_44100_64";
};

struct Voice {
  std::string voice_id;
  std::string name;
  std::optional<std::string> category;
  std::optional<std::string> description;
};

struct SynthesisRequest {
  std::string text;
  std::optional<std::string> voice_id;
  std::optional<std::string> model;
};

struct SynthesizeResponse {
  Bytes audio_bytes;
  std::string format;  // "mp3", "opus", ...
  std::optional<double> duration;  // seconds
};

inline vantor::SynthesisRequest to_core(const SynthesisRequest& request) {
  return vantor::SynthesisRequest{
      .text = request.text,
      .model = request.model.value_or(kDefaultSpeechModel),
      .voice_id = request.voice_id.value_or(kDefaultVoice),
  };
}

inline SynthesizeResponse from_core(vantor::SynthesizeResponse response) {
  return SynthesizeResponse{
      .audio_bytes = std::move(response.audio_bytes),
      .format = std::string(to_string(response.format)),
      .duration = response.duration,
  };
}

// ---- transcription ------------------------------------------------------------------------------

enum class AudioLanguage : std::uint8_t {
  English,
  Spanish,
  French,
  German,
  ChineseSimplified,
  ChineseTraditional,
  Japanese,
};

enum class DeepgramVersion : std::uint8_t { V1, V3 };

// Options Python code builds for itself; no client call reads them.
struct TranscribeOptions {
  std::optional<std::string> model;
  bool smart_format = false;
  bool diarize = false;
  std::optional<std::string> language;  // a language code such as "en"
  bool punctuate = false;
};

struct TranscriptionConfig {
  std::optional<AudioLanguage> language;
  bool enable_diarization = false;
  bool enable_entity_detection = false;
  bool enable_sentiment_analysis = false;
};

struct TranscriptionRequest {
  Bytes audio_bytes;
  std::optional<std::string> model;
  std::optional<std::string> language;  // a language code such as "en"
};

struct Word {
  std::string word;
  double start = 0;  // seconds
  double end = 0;
  // None when the service did not say: an invented certainty would read as a real one.
  std::optional<double> confidence = 0.0;
  std::optional<std::uint32_t> speaker;
};

struct TranscribeResponse {
  std::string transcript;
  std::optional<double> confidence;
  std::vector<Word> words;
  std::optional<double> duration;  // seconds of audio
  std::optional<std::string> metadata;
};

// The language goes along: a service told the language transcribes better than one left to guess.
inline vantor::TranscriptionRequest to_core(const TranscriptionRequest& request) {
  return vantor::TranscriptionRequest{
      .model = request.model.value_or(kDefaultTranscriptionModel),
      .language = request.language,
      .audio = AudioInput{.data = request.audio_bytes, .file_name = kAudioFileName, .content_type = kAudioContentType},
  };
}

inline Word from_core(vantor::TranscriptWord word) {
  return Word{
      .word = std::move(word.word),
      .start = word.start,
      .end = word.end,
      .confidence = word.confidence,
      .speaker = std::nullopt,
  };
}

// The core's detected language and segments have no place in the Python class and are dropped.
inline TranscribeResponse from_core(vantor::TranscribeResponse response) {
  TranscribeResponse result{.transcript = std::move(response.transcript), .duration = response.duration};
  if (response.words) {
    result.words.reserve(response.words->size());
    for (vantor::TranscriptWord& word : *response.words) result.words.push_back(from_core(std::move(word)));
  }
  return result;
}

}  // namespace vantor::py::audio
