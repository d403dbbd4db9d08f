#include "types/audio.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "types/number_text.hpp"
#include "types/quoted.hpp"
#include "types/with_field.hpp"

namespace vantor::py {
namespace {

using namespace audio;  // the records of this file's classes

// ---- text forms of the representations ----------------------------------------------------------

std::string flag(bool value) { return value ? "true" : "false"; }

// Exactly two digits after the point, rounded from the exact binary value (ties to even).
std::string two_decimals(double value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  char buffer[400];  // the largest double has 309 digits before the point
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  if (error != std::errc()) throw glue::Panic("cannot format a number");
  return std::string(buffer, end);
}

template <class Float>
std::string optional_number(const std::optional<Float>& value) {
  return value ? "Some(" + shortest_number(*value) + ")" : "None";
}


// At most the first 50 bytes of the text, cut back to a character boundary.
std::string_view leading_bytes(std::string_view text) {
  constexpr std::size_t kLimit = 50;
  if (text.size() <= kLimit) return text;
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// ---- builders -----------------------------------------------------------------------------------

// A copy of the receiver with one flag set to argument 0 (with_field.hpp does the optional fields).
template <class Record, bool Record::*field>
Record with_flag(const Record& self, const glue::Args& args) {
  const bool value = args.get<bool>(0);
  Record copy = self;
  copy.*field = value;
  return copy;
}

// ---- LatencyMode, VoiceSettings -----------------------------------------------------------------

constexpr const char* kLatencyModeMembers[] = {"LowestLatency", "LowLatency", "Balanced", "HighQuality",
                                               "HighestQuality"};

VoiceSettings make_voice_settings(const glue::Args& args) {
  VoiceSettings settings;
  // Sent as JSON numbers: NaN and the infinities are refused.
  if (args.given(0)) settings.stability = args.get_finite<float>(0);
  if (args.given(1)) settings.similarity_boost = args.get_finite<float>(1);
  return settings;
}

float stability(const VoiceSettings& settings) { return settings.stability; }
float similarity_boost(const VoiceSettings& settings) { return settings.similarity_boost; }
std::optional<float> style(const VoiceSettings& settings) { return settings.style; }
bool use_speaker_boost(const VoiceSettings& settings) { return settings.use_speaker_boost; }

std::string voice_settings_repr(const VoiceSettings& settings) {
  return "VoiceSettings(stability=" + two_decimals(settings.stability) +
         ", similarity_boost=" + two_decimals(settings.similarity_boost) + ", style=" + optional_number(settings.style) +
         ", use_speaker_boost=" + flag(settings.use_speaker_boost) + ")";
}

constexpr glue::MethodDef kVoiceSettingsMethods[] = {
    glue::method<&with_field<&VoiceSettings::style>>(
        "with_style",
        "with_style($self, style)\n--\n\nSet the style parameter (0.0-1.0) for stylization of speech."),
    glue::method<&with_flag<VoiceSettings, &VoiceSettings::use_speaker_boost>>(
        "with_speaker_boost",
        "with_speaker_boost($self, enabled)\n--\n\nEnable speaker boost for more consistent voice characteristics."),
};

constexpr glue::PropertyDef kVoiceSettingsProperties[] = {
    glue::getter<&stability>("stability", nullptr),
    glue::getter<&similarity_boost>("similarity_boost", nullptr),
    glue::getter<&style>("style", nullptr),
    glue::getter<&use_speaker_boost>("use_speaker_boost", nullptr),
};

constexpr glue::SlotDef kVoiceSettingsSlots[] = {glue::repr<&voice_settings_repr>()};

// ---- SynthesizeOptions --------------------------------------------------------------------------

SynthesizeOptions make_synthesize_options(const glue::Args& /*none*/) { return {}; }

const std::optional<std::string>& options_model_id(const SynthesizeOptions& options) { return options.model_id; }
const std::optional<VoiceSettings>& options_voice_settings(const SynthesizeOptions& options) {
  return options.voice_settings;
}
unsigned options_latency_mode(const SynthesizeOptions& options) { return options.latency_mode; }
const std::optional<std::string>& options_output_format(const SynthesizeOptions& options) {
  return options.output_format;
}

SynthesizeOptions with_latency_mode(const SynthesizeOptions& self, const glue::Args& args) {
  const LatencyMode mode = args.get<LatencyMode>(0);
  SynthesizeOptions copy = self;
  copy.latency_mode = static_cast<std::uint8_t>(mode);
  return copy;
}

std::string synthesize_options_repr(const SynthesizeOptions& options) {
  return "SynthesizeOptions(model=" + optional_quoted_text(options.model_id) +
         ", latency_mode=" + std::to_string(options.latency_mode) +
         ", output_format=" + optional_quoted_text(options.output_format) + ")";
}

constexpr glue::MethodDef kSynthesizeOptionsMethods[] = {
    glue::method<&with_field<&SynthesizeOptions::model_id>>(
        "with_model", "with_model($self, model_id)\n--\n\nSet the ElevenLabs model to use."),
    glue::method<&with_field<&SynthesizeOptions::voice_settings>>(
        "with_voice_settings", "with_voice_settings($self, settings)\n--\n\nSet voice settings for the synthesis."),
    glue::method<&with_latency_mode>("with_latency_mode",
                                     "with_latency_mode($self, mode)\n--\n\nSet the latency mode for the synthesis."),
    glue::method<&with_field<&SynthesizeOptions::output_format>>(
        "with_output_format", "with_output_format($self, format)\n--\n\nSet the output audio format."),
};

constexpr glue::PropertyDef kSynthesizeOptionsProperties[] = {
    glue::getter<&options_model_id>("model_id", nullptr),
    glue::getter<&options_voice_settings>("voice_settings", nullptr),
    glue::getter<&options_latency_mode>("latency_mode", nullptr),
    glue::getter<&options_output_format>("output_format", nullptr),
};

constexpr glue::SlotDef kSynthesizeOptionsSlots[] = {glue::repr<&synthesize_options_repr>()};

// ---- Voice --------------------------------------------------------------------------------------

std::string_view voice_id(const Voice& voice) { return voice.voice_id; }
std::string_view voice_name(const Voice& voice) { return voice.name; }
const std::optional<std::string>& voice_category(const Voice& voice) { return voice.category; }
const std::optional<std::string>& voice_description(const Voice& voice) { return voice.description; }

std::string voice_repr(const Voice& voice) {
  return "Voice(id='" + voice.voice_id + "', name='" + voice.name + "', category=" + optional_quoted_text(voice.category) +
         ")";
}

constexpr glue::PropertyDef kVoiceProperties[] = {
    glue::getter<&voice_id>("voice_id", "Unique identifier for this voice."),
    glue::getter<&voice_name>("name", "Human-readable name of the voice."),
    glue::getter<&voice_category>("category", "Category of the voice (e.g., \"premade\")."),
    glue::getter<&voice_description>("description", "Description of the voice characteristics."),
};

constexpr glue::SlotDef kVoiceSlots[] = {glue::repr<&voice_repr>()};

// ---- SynthesizeResponse -------------------------------------------------------------------------

SynthesizeResponse make_synthesize_response(const glue::Args& /*none*/) { return {}; }

const Bytes& speech_audio_bytes(const SynthesizeResponse& response) { return response.audio_bytes; }
void set_speech_audio_bytes(SynthesizeResponse& response, Bytes value) { response.audio_bytes = std::move(value); }
std::string_view speech_format(const SynthesizeResponse& response) { return response.format; }
void set_speech_format(SynthesizeResponse& response, std::string value) { response.format = std::move(value); }
std::optional<double> speech_duration(const SynthesizeResponse& response) { return response.duration; }
void set_speech_duration(SynthesizeResponse& response, std::optional<double> value) { response.duration = value; }
std::size_t speech_size(const SynthesizeResponse& response) { return response.audio_bytes.size(); }

std::string synthesize_response_repr(const SynthesizeResponse& response) {
  return "SynthesizeResponse(format='" + response.format + "', size=" + std::to_string(response.audio_bytes.size()) +
         " bytes, duration=" + optional_number(response.duration) + ")";
}

constexpr glue::PropertyDef kSynthesizeResponseProperties[] = {
    glue::property<&speech_audio_bytes, &set_speech_audio_bytes>("audio_bytes", "The synthesized audio data as bytes."),
    glue::property<&speech_format, &set_speech_format>("format", "The audio format (e.g., \"mp3\")."),
    glue::property<&speech_duration, &set_speech_duration>(
        "duration", "Estimated duration of the audio in seconds (if available)."),
    glue::getter<&speech_size>("size", "Size of the audio in bytes."),
};

constexpr glue::SlotDef kSynthesizeResponseSlots[] = {glue::repr<&synthesize_response_repr>()};

// ---- SynthesisRequest ---------------------------------------------------------------------------

SynthesisRequest make_synthesis_request(const glue::Args& args) { return {.text = args.get<std::string>(0)}; }

std::string_view synthesis_text(const SynthesisRequest& request) { return request.text; }
const std::optional<std::string>& synthesis_voice_id(const SynthesisRequest& request) { return request.voice_id; }
const std::optional<std::string>& synthesis_model(const SynthesisRequest& request) { return request.model; }

std::string synthesis_request_repr(const SynthesisRequest& request) {
  return "SynthesisRequest(text='" + std::string(leading_bytes(request.text)) +
         "...', voice_id=" + optional_quoted_text(request.voice_id) + ", model=" + optional_quoted_text(request.model) + ")";
}

constexpr glue::MethodDef kSynthesisRequestMethods[] = {
    glue::method<&with_field<&SynthesisRequest::voice_id>>(
        "with_voice", "with_voice($self, voice_id)\n--\n\n"),
    glue::method<&with_field<&SynthesisRequest::model>>(
        "with_model", "with_model($self, model)\n--\n\n"),
};

constexpr glue::PropertyDef kSynthesisRequestProperties[] = {
    glue::getter<&synthesis_text>("text", nullptr),
    glue::getter<&synthesis_voice_id>("voice_id", nullptr),
    glue::getter<&synthesis_model>("model", nullptr),
};

constexpr glue::SlotDef kSynthesisRequestSlots[] = {glue::repr<&synthesis_request_repr>()};

// ---- DeepgramVersion, AudioLanguage -------------------------------------------------------------

constexpr const char* kDeepgramVersionMembers[] = {"V1", "V3"};
constexpr const char* kAudioLanguageMembers[] = {"English",           "Spanish",           "French",  "German",
                                                 "ChineseSimplified", "ChineseTraditional", "Japanese"};

// ---- TranscribeOptions --------------------------------------------------------------------------

TranscribeOptions make_transcribe_options(const glue::Args& /*none*/) { return {}; }

const std::optional<std::string>& deepgram_model(const TranscribeOptions& options) { return options.model; }
bool smart_format(const TranscribeOptions& options) { return options.smart_format; }
bool diarize(const TranscribeOptions& options) { return options.diarize; }
const std::optional<std::string>& deepgram_language(const TranscribeOptions& options) { return options.language; }
bool punctuate(const TranscribeOptions& options) { return options.punctuate; }

std::string transcribe_options_repr(const TranscribeOptions& options) {
  return "TranscribeOptions(model=" + optional_quoted_text(options.model) + ", smart_format=" + flag(options.smart_format) +
         ", diarize=" + flag(options.diarize) + ", language=" + optional_quoted_text(options.language) +
         ", punctuate=" + flag(options.punctuate) + ")";
}

constexpr glue::MethodDef kTranscribeOptionsMethods[] = {
    glue::method<&with_field<&TranscribeOptions::model>>(
        "with_model",
        "with_model($self, model)\n--\n\n"
        "Set the Deepgram model to use.\n\n"
        "Args:\n    model: Model name (e.g., \"nova-3\" or \"nova-2\").\n\n"
        "Returns:\n    Self for method chaining."),
    glue::method<&with_flag<TranscribeOptions, &TranscribeOptions::smart_format>>(
        "with_smart_format",
        "with_smart_format($self, enabled)\n--\n\nEnable smart formatting for better punctuation and capitalization."),
    glue::method<&with_flag<TranscribeOptions, &TranscribeOptions::diarize>>(
        "with_diarize", "with_diarize($self, enabled)\n--\n\nEnable speaker diarization to identify different speakers."),
    glue::method<&with_field<&TranscribeOptions::language>>(
        "with_language",
        "with_language($self, language)\n--\n\n"
        "Set the language of the audio.\n\n"
        "Args:\n    language: Language code (e.g., \"en\", \"es\", \"fr\")."),
    glue::method<&with_flag<TranscribeOptions, &TranscribeOptions::punctuate>>(
        "with_punctuate", "with_punctuate($self, enabled)\n--\n\nEnable automatic punctuation addition."),
};

constexpr glue::PropertyDef kTranscribeOptionsProperties[] = {
    glue::getter<&deepgram_model>("model", nullptr),
    glue::getter<&smart_format>("smart_format", nullptr),
    glue::getter<&diarize>("diarize", nullptr),
    glue::getter<&deepgram_language>("language", nullptr),
    glue::getter<&punctuate>("punctuate", nullptr),
};

constexpr glue::SlotDef kTranscribeOptionsSlots[] = {glue::repr<&transcribe_options_repr>()};

// ---- Word ---------------------------------------------------------------------------------------

// A confidence left out is 0.0, as the signature shows; only None makes it unknown.
Word make_word(const glue::Args& args) {
  Word word;
  word.word = args.get_or<std::string>(0, "");
  word.start = args.get_or<double>(1, word.start);
  word.end = args.get_or<double>(2, word.end);
  if (args.given(3)) word.confidence = args.get<std::optional<double>>(3);
  word.speaker = args.get_optional<std::uint32_t>(4);
  return word;
}

std::string_view word_text(const Word& word) { return word.word; }
void set_word_text(Word& word, std::string value) { word.word = std::move(value); }
double word_start(const Word& word) { return word.start; }
void set_word_start(Word& word, double value) { word.start = value; }
double word_end(const Word& word) { return word.end; }
void set_word_end(Word& word, double value) { word.end = value; }
std::optional<double> word_confidence(const Word& word) { return word.confidence; }
void set_word_confidence(Word& word, std::optional<double> value) { word.confidence = value; }
std::optional<std::uint32_t> word_speaker(const Word& word) { return word.speaker; }
void set_word_speaker(Word& word, std::optional<std::uint32_t> value) { word.speaker = value; }
double word_duration(const Word& word) { return word.end - word.start; }

std::string word_repr(const Word& word) {
  return "Word(word='" + word.word + "', start=" + two_decimals(word.start) + ", end=" + two_decimals(word.end) +
         ", confidence=" + (word.confidence ? two_decimals(*word.confidence) : "None") + ")";
}

constexpr glue::PropertyDef kWordProperties[] = {
    glue::property<&word_text, &set_word_text>("word", nullptr),
    glue::property<&word_start, &set_word_start>("start", nullptr),
    glue::property<&word_end, &set_word_end>("end", nullptr),
    glue::property<&word_confidence, &set_word_confidence>("confidence", nullptr),
    glue::property<&word_speaker, &set_word_speaker>("speaker", nullptr),
    glue::getter<&word_duration>("duration", "Duration of this word in seconds."),
};

constexpr glue::SlotDef kWordSlots[] = {glue::repr<&word_repr>()};

// ---- TranscribeResponse -------------------------------------------------------------------------

TranscribeResponse make_transcribe_response(const glue::Args& /*none*/) { return {}; }

std::string_view transcript(const TranscribeResponse& response) { return response.transcript; }
void set_transcript(TranscribeResponse& response, std::string value) { response.transcript = std::move(value); }
std::optional<double> response_confidence(const TranscribeResponse& response) { return response.confidence; }
void set_response_confidence(TranscribeResponse& response, std::optional<double> value) {
  response.confidence = value;
}
const std::vector<Word>& response_words(const TranscribeResponse& response) { return response.words; }
void set_response_words(TranscribeResponse& response, std::vector<Word> value) { response.words = std::move(value); }
std::optional<double> response_duration(const TranscribeResponse& response) { return response.duration; }
void set_response_duration(TranscribeResponse& response, std::optional<double> value) { response.duration = value; }
const std::optional<std::string>& response_metadata(const TranscribeResponse& response) { return response.metadata; }
void set_response_metadata(TranscribeResponse& response, std::optional<std::string> value) {
  response.metadata = std::move(value);
}
std::size_t word_count(const TranscribeResponse& response) { return response.words.size(); }

std::string transcribe_response_repr(const TranscribeResponse& response) {
  return "TranscribeResponse(transcript='" + std::string(leading_bytes(response.transcript)) +
         "...', confidence=" + optional_number(response.confidence) +
         ", word_count=" + std::to_string(response.words.size()) + ")";
}

constexpr glue::PropertyDef kTranscribeResponseProperties[] = {
    glue::property<&transcript, &set_transcript>("transcript", "The complete transcribed text."),
    glue::property<&response_confidence, &set_response_confidence>("confidence",
                                                                   "Overall confidence score for the transcription."),
    glue::property<&response_words, &set_response_words>("words",
                                                         "Word-level details including timing and confidence."),
    glue::property<&response_duration, &set_response_duration>("duration", "Duration of the audio in seconds."),
    glue::property<&response_metadata, &set_response_metadata>("metadata", "Metadata from the transcription."),
    glue::getter<&word_count>("word_count", "Number of words in the transcription."),
};

constexpr glue::SlotDef kTranscribeResponseSlots[] = {glue::repr<&transcribe_response_repr>()};

// ---- TranscriptionConfig ------------------------------------------------------------------------

TranscriptionConfig make_transcription_config(const glue::Args& /*none*/) { return {}; }

// The member's number, not the member: it still compares equal to the member.
std::optional<unsigned> config_language(const TranscriptionConfig& config) {
  if (!config.language) return std::nullopt;
  return static_cast<unsigned>(*config.language);
}
bool enable_diarization(const TranscriptionConfig& config) { return config.enable_diarization; }
bool enable_entity_detection(const TranscriptionConfig& config) { return config.enable_entity_detection; }
bool enable_sentiment_analysis(const TranscriptionConfig& config) { return config.enable_sentiment_analysis; }

std::string transcription_config_repr(const TranscriptionConfig& config) {
  std::string language = "None";
  if (config.language) language = std::string("Some(") + kAudioLanguageMembers[static_cast<std::size_t>(*config.language)] + ")";
  return "TranscriptionConfig(language=" + language + ", diarization=" + flag(config.enable_diarization) +
         ", entity_detection=" + flag(config.enable_entity_detection) +
         ", sentiment=" + flag(config.enable_sentiment_analysis) + ")";
}

constexpr glue::MethodDef kTranscriptionConfigMethods[] = {
    glue::method<&with_field<&TranscriptionConfig::language>>(
        "with_language", "with_language($self, language)\n--\n\nSet the language for transcription."),
    glue::method<&with_flag<TranscriptionConfig, &TranscriptionConfig::enable_diarization>>(
        "with_diarization", "with_diarization($self, enabled)\n--\n\nEnable speaker diarization."),
    glue::method<&with_flag<TranscriptionConfig, &TranscriptionConfig::enable_entity_detection>>(
        "with_entity_detection", "with_entity_detection($self, enabled)\n--\n\nEnable entity detection."),
    glue::method<&with_flag<TranscriptionConfig, &TranscriptionConfig::enable_sentiment_analysis>>(
        "with_sentiment_analysis", "with_sentiment_analysis($self, enabled)\n--\n\nEnable sentiment analysis."),
};

constexpr glue::PropertyDef kTranscriptionConfigProperties[] = {
    glue::getter<&config_language>("language", nullptr),
    glue::getter<&enable_diarization>("enable_diarization", nullptr),
    glue::getter<&enable_entity_detection>("enable_entity_detection", nullptr),
    glue::getter<&enable_sentiment_analysis>("enable_sentiment_analysis", nullptr),
};

constexpr glue::SlotDef kTranscriptionConfigSlots[] = {glue::repr<&transcription_config_repr>()};

// ---- TranscriptionRequest -----------------------------------------------------------------------

TranscriptionRequest make_transcription_request(const glue::Args& args) {
  return {.audio_bytes = args.get<Bytes>(0)};
}

const Bytes& request_audio_bytes(const TranscriptionRequest& request) { return request.audio_bytes; }
const std::optional<std::string>& request_model(const TranscriptionRequest& request) { return request.model; }
const std::optional<std::string>& request_language(const TranscriptionRequest& request) { return request.language; }

std::string transcription_request_repr(const TranscriptionRequest& request) {
  return "TranscriptionRequest(audio_bytes=" + std::to_string(request.audio_bytes.size()) +
         " bytes, model=" + optional_quoted_text(request.model) + ", language=" + optional_quoted_text(request.language) + ")";
}

constexpr glue::MethodDef kTranscriptionRequestMethods[] = {
    glue::method<&with_field<&TranscriptionRequest::model>>(
        "with_model", "with_model($self, model)\n--\n\n"),
    glue::method<&with_field<&TranscriptionRequest::language>>(
        "with_language", "with_language($self, language)\n--\n\n"),
};

constexpr glue::PropertyDef kTranscriptionRequestProperties[] = {
    glue::getter<&request_audio_bytes>("audio_bytes", nullptr),
    glue::getter<&request_model>("model", nullptr),
    glue::getter<&request_language>("language", nullptr),
};

constexpr glue::SlotDef kTranscriptionRequestSlots[] = {glue::repr<&transcription_request_repr>()};

}  // namespace

// ---- the classes --------------------------------------------------------------------------------

template <>
const glue::ClassSpec glue::Class<audio::LatencyMode>::spec = glue::enumeration<audio::LatencyMode>({
    .name = "LatencyMode",
    .doc = "Latency mode for ElevenLabs synthesis.",
    .members = kLatencyModeMembers,
});

template <>
const glue::ClassSpec glue::Class<audio::VoiceSettings>::spec = {
    .name = "VoiceSettings",
    .doc = "VoiceSettings(stability=0.5, similarity_boost=0.75)\n--\n\nVoice settings for ElevenLabs synthesis.",
    .constructor = glue::constructor<&make_voice_settings>(),
    .methods = kVoiceSettingsMethods,
    .properties = kVoiceSettingsProperties,
    .slots = kVoiceSettingsSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::SynthesizeOptions>::spec = {
    .name = "SynthesizeOptions",
    .doc = "SynthesizeOptions()\n--\n\nOptions for ElevenLabs text-to-speech synthesis.",
    .constructor = glue::constructor<&make_synthesize_options>(),
    .methods = kSynthesizeOptionsMethods,
    .properties = kSynthesizeOptionsProperties,
    .slots = kSynthesizeOptionsSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::Voice>::spec = {
    .name = "Voice",
    .doc = "Information about an available voice.",
    .properties = kVoiceProperties,
    .slots = kVoiceSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::SynthesizeResponse>::spec = {
    .name = "SynthesizeResponse",
    .doc = "SynthesizeResponse()\n--\n\nResponse from text-to-speech synthesis.",
    .constructor = glue::constructor<&make_synthesize_response>(),
    .properties = kSynthesizeResponseProperties,
    .slots = kSynthesizeResponseSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::SynthesisRequest>::spec = {
    .name = "SynthesisRequest",
    .doc = "SynthesisRequest(text)\n--\n\nRequest for text-to-speech synthesis.",
    .constructor = glue::constructor<&make_synthesis_request>(),
    .methods = kSynthesisRequestMethods,
    .properties = kSynthesisRequestProperties,
    .slots = kSynthesisRequestSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::DeepgramVersion>::spec = glue::enumeration<audio::DeepgramVersion>({
    .name = "DeepgramVersion",
    .doc = "Deepgram API version for selecting model features and endpoints.",
    .members = kDeepgramVersionMembers,
});

template <>
const glue::ClassSpec glue::Class<audio::TranscribeOptions>::spec = {
    .name = "TranscribeOptions",
    .doc = "TranscribeOptions()\n--\n\nOptions for Deepgram transcription.",
    .constructor = glue::constructor<&make_transcribe_options>(),
    .methods = kTranscribeOptionsMethods,
    .properties = kTranscribeOptionsProperties,
    .slots = kTranscribeOptionsSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::Word>::spec = {
    .name = "Word",
    .doc = "Word(word=..., start=0.0, end=0.0, confidence=0.0, speaker=None)\n--\n\n"
           "A single word from transcription with timing and confidence.",
    .constructor = glue::constructor<&make_word>(),
    .properties = kWordProperties,
    .slots = kWordSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::TranscribeResponse>::spec = {
    .name = "TranscribeResponse",
    .doc = "TranscribeResponse()\n--\n\nResponse from a transcription request.",
    .constructor = glue::constructor<&make_transcribe_response>(),
    .properties = kTranscribeResponseProperties,
    .slots = kTranscribeResponseSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::AudioLanguage>::spec = glue::enumeration<audio::AudioLanguage>({
    .name = "AudioLanguage",
    .doc = "Language for AssemblyAI transcription.",
    .members = kAudioLanguageMembers,
});

template <>
const glue::ClassSpec glue::Class<audio::TranscriptionConfig>::spec = {
    .name = "TranscriptionConfig",
    .doc = "TranscriptionConfig()\n--\n\nConfiguration for AssemblyAI transcription.",
    .constructor = glue::constructor<&make_transcription_config>(),
    .methods = kTranscriptionConfigMethods,
    .properties = kTranscriptionConfigProperties,
    .slots = kTranscriptionConfigSlots,
};

template <>
const glue::ClassSpec glue::Class<audio::TranscriptionRequest>::spec = {
    .name = "TranscriptionRequest",
    .doc = "TranscriptionRequest(audio_bytes)\n--\n\nRequest for audio transcription.",
    .constructor = glue::constructor<&make_transcription_request>(),
    .methods = kTranscriptionRequestMethods,
    .properties = kTranscriptionRequestProperties,
    .slots = kTranscriptionRequestSlots,
};

// ---- the clients' conversions -------------------------------------------------------------------

namespace glue {

// Read under a shared borrow: the request's texts and audio are copied once, into the core record.
vantor::SynthesisRequest Converter<vantor::SynthesisRequest>::from_python(PyObject* object) {
  return audio::to_core(Class<audio::SynthesisRequest>::borrow(object).value());
}

vantor::TranscriptionRequest Converter<vantor::TranscriptionRequest>::from_python(PyObject* object) {
  return audio::to_core(Class<audio::TranscriptionRequest>::borrow(object).value());
}

Ref Converter<vantor::SynthesizeResponse>::to_python(vantor::SynthesizeResponse response) {
  return Class<audio::SynthesizeResponse>::create(audio::from_core(std::move(response)));
}

Ref Converter<vantor::TranscribeResponse>::to_python(vantor::TranscribeResponse response) {
  return Class<audio::TranscribeResponse>::create(audio::from_core(std::move(response)));
}

}  // namespace glue

}  // namespace vantor::py
