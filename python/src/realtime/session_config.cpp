#include "realtime/session_config.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "types/field_property.hpp"
#include "types/number_text.hpp"
#include "types/quoted.hpp"
#include "types/with_field.hpp"

namespace vantor::py {
namespace {

using realtime::SessionConfig;
using realtime::VadConfig;

// ---- VadConfig ----------------------------------------------------------------------------------

VadConfig make_vad(const glue::Args& args) {
  VadConfig vad;
  vad.silence_duration_ms = args.get_or<std::uint32_t>(0, vad.silence_duration_ms);
  vad.threshold = args.get_optional_finite<float>(1);
  return vad;
}

VadConfig default_vad() { return {}; }

std::string vad_repr(const VadConfig& vad) {
  return "VadConfig(silence_duration_ms=" + std::to_string(vad.silence_duration_ms) +
         ", threshold=" + (vad.threshold ? "Some(" + shortest_number(*vad.threshold) + ")" : std::string("None")) + ")";
}

constexpr glue::MethodDef kVadMethods[] = {
    glue::static_method<&default_vad>("default_config", "default_config()\n--\n\nCreate default VAD configuration."),
};

constexpr glue::PropertyDef kVadProperties[] = {
    field_property<&VadConfig::silence_duration_ms>(
        "silence_duration_ms", "Silence duration in milliseconds to trigger end-of-turn (default: 500)"),
    sent_field_property<&VadConfig::threshold>("threshold", "Threshold for voice detection (0.0 to 1.0)"),
};

constexpr glue::SlotDef kVadSlots[] = {glue::repr<&vad_repr>()};

// ---- SessionConfig ------------------------------------------------------------------------------

SessionConfig make_session_config(const glue::Args& /*unused*/) { return {}; }

// A copy of the receiver with one always-present field set to argument 0.
template <auto field>
SessionConfig with_value(const SessionConfig& self, const glue::Args& args) {
  auto value = args.get<typename FieldOf<decltype(field)>::Value>(0);
  SessionConfig copy = self;
  copy.*field = std::move(value);
  return copy;
}

SessionConfig without_vad(const SessionConfig& self) {
  SessionConfig copy = self;
  copy.voice_activity_detection.reset();
  return copy;
}

SessionConfig text_only() {
  SessionConfig config;
  config.modalities = {"text-only"};
  config.voice_activity_detection.reset();
  return config;
}

SessionConfig audio_only() {
  SessionConfig config;
  config.modalities = {"audio-only"};
  return config;
}

std::string session_config_repr(const SessionConfig& config) {
  std::string modalities = "[";
  for (std::size_t i = 0; i < config.modalities.size(); ++i) {
    if (i > 0) modalities += ", ";
    modalities += quoted_text(config.modalities[i]);
  }
  modalities += "]";
  return "SessionConfig(modalities=" + modalities + ", voice='" + config.voice + "', input_format='" +
         config.input_audio_format + "', output_format='" + config.output_audio_format + "')";
}

constexpr glue::MethodDef kSessionConfigMethods[] = {
    glue::method<&with_field<&SessionConfig::model>>("with_model", "with_model($self, model)\n--\n\nSet the model."),
    glue::method<&with_value<&SessionConfig::modalities>>("with_modalities",
                                                          "with_modalities($self, modalities)\n--\n\nSet the modalities."),
    glue::method<&with_field<&SessionConfig::instructions>>(
        "with_instructions", "with_instructions($self, instructions)\n--\n\nSet the instructions."),
    glue::method<&with_value<&SessionConfig::voice>>("with_voice", "with_voice($self, voice)\n--\n\nSet the voice."),
    glue::method<&with_value<&SessionConfig::input_audio_format>>(
        "with_input_audio_format", "with_input_audio_format($self, format)\n--\n\nSet the input audio format."),
    glue::method<&with_value<&SessionConfig::output_audio_format>>(
        "with_output_audio_format", "with_output_audio_format($self, format)\n--\n\nSet the output audio format."),
    glue::method<&with_field<&SessionConfig::voice_activity_detection>>(
        "with_vad", "with_vad($self, vad)\n--\n\nSet the VAD configuration."),
    glue::method<&without_vad>("without_vad", "without_vad($self)\n--\n\nDisable VAD."),
    glue::method<&with_field<&SessionConfig::max_response_output_tokens>>(
        "with_max_tokens", "with_max_tokens($self, max_tokens)\n--\n\nSet the maximum output tokens."),
    glue::method<&with_field<&SessionConfig::tool_choice>>(
        "with_tool_choice", "with_tool_choice($self, tool_choice)\n--\n\nSet the tool choice."),
    glue::method<&with_field<&SessionConfig::temperature>>(
        "with_temperature", "with_temperature($self, temperature)\n--\n\nSet the temperature."),
    glue::static_method<&text_only>("text_only", "text_only()\n--\n\nCreate a text-only configuration."),
    glue::static_method<&audio_only>("audio_only", "audio_only()\n--\n\nCreate an audio-only configuration."),
};

constexpr glue::PropertyDef kSessionConfigProperties[] = {
    field_property<&SessionConfig::model>("model", "Voice model to use (e.g., \"gpt-4o-realtime-preview\")"),
    field_property<&SessionConfig::modalities>("modalities",
                                               "Modality: \"text-and-audio\", \"text-only\", or \"audio-only\""),
    field_property<&SessionConfig::instructions>("instructions", "Instructions for the model"),
    field_property<&SessionConfig::voice>("voice", "Voice to use for audio output: \"alloy\", \"echo\", \"shimmer\""),
    field_property<&SessionConfig::input_audio_format>("input_audio_format",
                                                       "Input audio encoding: \"pcm16\" or \"g711_ulaw\""),
    field_property<&SessionConfig::output_audio_format>("output_audio_format",
                                                        "Output audio encoding: \"pcm16\" or \"g711_ulaw\""),
    field_property<&SessionConfig::voice_activity_detection>("voice_activity_detection",
                                                             "Voice activity detection (VAD) configuration"),
    field_property<&SessionConfig::max_response_output_tokens>("max_response_output_tokens", "Maximum output tokens"),
    field_property<&SessionConfig::tool_choice>("tool_choice", "Tool choice: \"auto\", \"required\", or \"none\""),
    sent_field_property<&SessionConfig::temperature>("temperature", "Temperature for sampling"),
};

constexpr glue::SlotDef kSessionConfigSlots[] = {glue::repr<&session_config_repr>()};

}  // namespace

template <>
const glue::ClassSpec glue::Class<VadConfig>::spec = {
    .name = "VadConfig",
    .doc = "VadConfig(silence_duration_ms=500, threshold=None)\n--\n\nVoice Activity Detection configuration.\n\n"
           "Controls how the Realtime API detects when the user has stopped speaking.",
    .constructor = glue::constructor<&make_vad>(),
    .methods = kVadMethods,
    .properties = kVadProperties,
    .slots = kVadSlots,
};

template <>
const glue::ClassSpec glue::Class<SessionConfig>::spec = {
    .name = "SessionConfig",
    .doc = "SessionConfig()\n--\n\nConfiguration for a realtime session.\n\n"
           "Configures the behavior of the OpenAI Realtime API session including\n"
           "modality, voice, audio format, and VAD settings.",
    .constructor = glue::constructor<&make_session_config>(),
    .methods = kSessionConfigMethods,
    .properties = kSessionConfigProperties,
    .slots = kSessionConfigSlots,
};

}  // namespace vantor::py
