#include "providers/realtime/realtime_wire.hpp"

#include <algorithm>
#include <utility>

#include "json/json.hpp"

namespace vantor::realtime {

std::vector<std::string> wire_modalities(const std::vector<std::string>& modalities) {
  std::vector<std::string> out;
  auto add = [&out](std::string modality) {
    if (std::find(out.begin(), out.end(), modality) == out.end()) out.push_back(std::move(modality));
  };
  for (const std::string& modality : modalities) {
    if (modality == "text-and-audio") {
      add("text");
      add("audio");
    } else if (modality == "text-only") {
      add("text");
    } else if (modality == "audio-only") {
      add("audio");
      add("text");
    } else {
      add(modality);
    }
  }
  return out;
}

RealtimeSessionUpdate session_update(const SessionConfig& config) {
  RealtimeSessionUpdate update;
  RealtimeSessionFields& fields = update.session;
  fields.modalities = wire_modalities(config.modalities);
  fields.instructions = config.instructions;
  fields.voice = config.voice;
  fields.input_audio_format = config.input_audio_format;
  fields.output_audio_format = config.output_audio_format;
  std::optional<RealtimeTurnDetection> detection;
  if (const auto& vad = config.voice_activity_detection) {
    detection.emplace();
    detection->threshold = vad->threshold;
    detection->silence_duration_ms = vad->silence_duration_ms;
  }
  fields.turn_detection.emplace(std::move(detection));
  fields.tool_choice = config.tool_choice;
  fields.temperature = config.temperature;
  fields.max_response_output_tokens = config.max_response_output_tokens;
  return update;
}

std::vector<std::string> client_events(const RealtimeCommand& command) {
  struct Events {
    std::vector<std::string> operator()(const SendText& send) const {
      RealtimeItemCreate create;
      create.item.content.push_back(RealtimeInputText{.text = send.text});
      return {json::write(create), json::write(RealtimeBareEvent{"response.create"})};
    }
    std::vector<std::string> operator()(const SendAudio& send) const {
      return {json::write(RealtimeAudioAppend{.audio = send.base64_audio})};
    }
    std::vector<std::string> operator()(const CommitAudio&) const {
      return {json::write(RealtimeBareEvent{"input_audio_buffer.commit"})};
    }
    std::vector<std::string> operator()(const UpdateSession& update) const {
      return {json::write(session_update(update.config))};
    }
  };
  return std::visit(Events{}, command);
}

}  // namespace vantor::realtime
