#include "providers/realtime/realtime_wire.hpp"

#include <algorithm>
#include <utility>

#include "json/json.hpp"
#include "providers/request_notes.hpp"

namespace vantor::realtime {

std::vector<std::string> wire_modalities(const std::vector<std::string>& modalities) {
  std::vector<std::string> out;
  auto add = [&out](std::string_view modality) {
    if (std::find(out.begin(), out.end(), modality) == out.end()) out.emplace_back(modality);
  };
  for (const std::string& modality : modalities) {
    if (modality == "text-only") {
      add("text");
    } else if (modality == "text-and-audio" || modality == "audio-only") {
      add("audio");
    } else {
      add(modality);
    }
  }
  // The service refuses text and audio together; audio output carries its transcript as text.
  if (std::find(out.begin(), out.end(), "audio") != out.end()) std::erase(out, "text");
  return out;
}

RealtimeAudioFormat wire_audio_format(std::string_view encoding) {
  if (encoding == "pcm16" || encoding == "audio/pcm") return {"audio/pcm", 24000};  // the one rate it takes
  if (encoding == "g711_ulaw") return {"audio/pcmu", std::nullopt};
  if (encoding == "g711_alaw") return {"audio/pcma", std::nullopt};
  return {std::string(encoding), std::nullopt};
}

RealtimeSessionUpdate session_update(const SessionConfig& config) {
  RealtimeSessionUpdate update;
  RealtimeSessionFields& fields = update.session;
  fields.output_modalities = wire_modalities(config.modalities);
  fields.instructions = config.instructions;
  fields.audio.input.format = wire_audio_format(config.input_audio_format);
  std::optional<RealtimeTurnDetection> detection;
  if (const auto& vad = config.voice_activity_detection) {
    detection.emplace();
    detection->threshold = vad->threshold;
    detection->silence_duration_ms = vad->silence_duration_ms;
  }
  fields.audio.input.turn_detection.emplace(std::move(detection));
  fields.audio.output.format = wire_audio_format(config.output_audio_format);
  fields.audio.output.voice = config.voice;
  fields.tool_choice = config.tool_choice;
  // The realtime session object has no temperature field: the setting is said, not sent.
  if (config.temperature)
    providers::note_request_change("openai", config.model.value_or(""),
                                   "the session's temperature is not sent: the realtime session takes none");
  // Written either way: on an update, a limit left out would keep the previous one.
  if (config.max_response_output_tokens) {
    fields.max_output_tokens = *config.max_response_output_tokens;
  } else {
    fields.max_output_tokens = std::string("inf");
  }
  return update;
}

TurnEnd turn_end(const SessionConfig& config) {
  return config.voice_activity_detection ? TurnEnd::ByService : TurnEnd::ByClient;
}

std::vector<std::string> client_events(const RealtimeCommand& command, TurnEnd turns) {
  struct Events {
    TurnEnd turns;
    std::vector<std::string> operator()(const SendText& send) const {
      RealtimeItemCreate create;
      create.item.content.push_back(RealtimeInputText{.text = send.text});
      return {json::write(create), json::write(RealtimeBareEvent{"response.create"})};
    }
    std::vector<std::string> operator()(const SendAudio& send) const {
      const std::string_view audio = send.base64_audio;
      std::vector<std::string> events;
      std::size_t at = 0;
      do {
        const std::string_view piece = audio.substr(at, kAudioTextPerAppend);
        events.push_back(json::write(RealtimeAudioAppend{.audio = std::string(piece)}));
        at += piece.size();
      } while (at < audio.size());
      return events;
    }
    // The commit alone only adds the audio to the conversation; the response is asked for.
    std::vector<std::string> operator()(const CommitAudio&) const {
      if (turns == TurnEnd::ByService) return {};
      return {json::write(RealtimeBareEvent{"input_audio_buffer.commit"}),
              json::write(RealtimeBareEvent{"response.create"})};
    }
    std::vector<std::string> operator()(const UpdateSession& update) const {
      RealtimeSessionUpdate event = session_update(update.config);
      if (update.voice_unchanged) event.session.audio.output.voice.reset();
      return {json::write(event)};
    }
  };
  return std::visit(Events{turns}, command);
}

std::optional<std::string> service_error(std::string_view message) {
  // An event is an object; the reader would also take a record written as an array of its values.
  const std::size_t first = message.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos || message[first] != '{') return std::nullopt;
  // Every event is read for its type alone, which skips the rest (audio deltas are large).
  Result<RealtimeEventType> event = json::read<RealtimeEventType>(message);
  if (!event || event->type != "error") return std::nullopt;
  std::string reason = "the service sent an error";
  Result<RealtimeErrorEvent> error_event = json::read<RealtimeErrorEvent>(message);
  if (!error_event || !error_event->error) return reason;
  const RealtimeServiceError& error = *error_event->error;
  if (error.message && !error.message->empty()) reason += ": " + *error.message;
  std::string labels;
  auto label = [&labels](std::string_view name, const std::optional<std::string>& value) {
    if (!value || value->empty()) return;
    labels += labels.empty() ? " (" : ", ";
    labels.append(name).append(" ").append(*value);
  };
  label("type", error.type);
  label("code", error.code);
  if (!labels.empty()) reason += labels + ")";
  return reason;
}

}  // namespace vantor::realtime
