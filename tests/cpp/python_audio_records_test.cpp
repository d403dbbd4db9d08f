// The Python audio classes' requests as the clients send them to a provider, and the providers'
// answers as the Python responses hold them. No provider registers for speech or transcription
// yet, so these conversions cannot be seen from Python; they are pure and tested here.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../../python/src/types/audio_records.hpp"

namespace audio = vantor::py::audio;
using vantor::AudioFormat;
using vantor::Bytes;

namespace {

TEST(PythonAudioRecords, TranscriptionRequestsCarryModelLanguageAndAudio) {
  struct Case {
    std::optional<std::string> model;
    std::optional<std::string> language;
    std::string sent_model;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "deepgram/nova-2"},
      {std::nullopt, "fr", "deepgram/nova-2"},
      {"assemblyai/best", "en", "assemblyai/best"},
      {"", "", ""},  // present, even empty, is used as given
  };
  const Bytes audio_bytes{0x49, 0x44, 0x33, 0x00};
  for (const Case& c : cases) {
    const audio::TranscriptionRequest request{.audio_bytes = audio_bytes, .model = c.model, .language = c.language};
    const vantor::TranscriptionRequest sent = audio::to_core(request);
    EXPECT_EQ(sent.model, c.sent_model);
    EXPECT_EQ(sent.language, c.language);
    EXPECT_EQ(sent.audio, (vantor::AudioInput{audio_bytes, "audio.mp3", "audio/mpeg"}));
    EXPECT_EQ(sent.prompt, std::nullopt);
    EXPECT_EQ(sent.response_format, std::nullopt);
    EXPECT_EQ(sent.word_timestamps, std::nullopt);
    EXPECT_EQ(request.audio_bytes, audio_bytes);  // copied, not taken
  }
}

TEST(PythonAudioRecords, SpeechRequestsGetTheDefaultModelAndVoice) {
  struct Case {
    std::optional<std::string> voice_id;
    std::optional<std::string> model;
    std::string sent_voice;
    std::string sent_model;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "default", "elevenlabs/eleven_monolingual_v1"},
      {"pNInY14gQrG92XwBIHVr", "openai/tts-1", "pNInY14gQrG92XwBIHVr", "openai/tts-1"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    const vantor::SynthesisRequest sent = audio::to_core({.text = "Hi", .voice_id = c.voice_id, .model = c.model});
    EXPECT_EQ(sent, (vantor::SynthesisRequest{.text = "Hi", .model = c.sent_model, .voice_id = c.sent_voice}));
  }
}

TEST(PythonAudioRecords, WordsKeepTheServicesConfidenceOrNone) {
  vantor::TranscribeResponse answer{
      .transcript = "hello world",
      .language = "en",
      .segments = std::vector<vantor::TranscriptSegment>{{"hello world", 0.0F, 1.0F}},
      .words = std::vector<vantor::TranscriptWord>{{"hello", 0.5F, 0.75F, std::nullopt}, {"world", 0.75F, 1.0F, 0.25F}},
      .duration = 1.5F,
  };
  const audio::TranscribeResponse response = audio::from_core(std::move(answer));
  EXPECT_EQ(response.transcript, "hello world");
  EXPECT_EQ(response.duration, 1.5);
  EXPECT_EQ(response.confidence, std::nullopt);
  EXPECT_EQ(response.metadata, std::nullopt);
  ASSERT_EQ(response.words.size(), 2U);
  const audio::Word& unknown = response.words[0];
  EXPECT_EQ(unknown.word, "hello");
  EXPECT_EQ(unknown.start, 0.5);
  EXPECT_EQ(unknown.end, 0.75);
  EXPECT_EQ(unknown.confidence, std::nullopt);  // not made up as certain
  EXPECT_EQ(unknown.speaker, std::nullopt);
  EXPECT_EQ(response.words[1].confidence, 0.25);
}

TEST(PythonAudioRecords, AnswersWithoutWordsOrDurationGiveEmptyValues) {
  const audio::TranscribeResponse response = audio::from_core(vantor::TranscribeResponse{.transcript = "two words"});
  EXPECT_TRUE(response.words.empty());
  EXPECT_EQ(response.duration, std::nullopt);
}

TEST(PythonAudioRecords, SpeechAnswersNameTheirFormat) {
  const std::pair<AudioFormat, const char*> formats[] = {
      {AudioFormat::Mp3, "mp3"}, {AudioFormat::Opus, "opus"}, {AudioFormat::Aac, "aac"},
      {AudioFormat::Flac, "flac"}, {AudioFormat::Wav, "wav"},  {AudioFormat::Pcm, "pcm"},
  };
  for (const auto& [format, name] : formats) {
    const audio::SynthesizeResponse response = audio::from_core(vantor::SynthesizeResponse{.audio_bytes = {1, 2}, .format = format});
    EXPECT_EQ(response.format, name);
    EXPECT_EQ(response.audio_bytes, (Bytes{1, 2}));
    EXPECT_EQ(response.duration, std::nullopt);
  }
  EXPECT_EQ(audio::from_core(vantor::SynthesizeResponse{.duration = 0.3F}).duration, static_cast<double>(0.3F));
}

}  // namespace
