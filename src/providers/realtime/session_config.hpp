// How a realtime session is to behave: plain values, copied whole wherever they go. The texts
// (modalities, voices, encodings, tool choices) are stored as given; only the wire mapping
// (realtime_wire.hpp) interprets them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::realtime {

struct VadConfig {
  std::uint32_t silence_duration_ms = 500;
  std::optional<float> threshold;
};

struct SessionConfig {
  std::optional<std::string> model;
  std::vector<std::string> modalities{"text-and-audio"};
  std::optional<std::string> instructions;
  std::string voice = "alloy";
  std::string input_audio_format = "pcm16";
  std::string output_audio_format = "pcm16";
  std::optional<VadConfig> voice_activity_detection = VadConfig{};
  std::optional<std::uint32_t> max_response_output_tokens = 4096;
  std::optional<std::string> tool_choice;
  std::optional<float> temperature;
};

}  // namespace vantor::realtime
