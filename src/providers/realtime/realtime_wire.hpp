// The client events of the OpenAI Realtime API (its beta interface, the one whose session fields
// the configuration mirrors) that the session's commands become, one text message each.
//
//   for (const std::string& event : realtime::client_events(command)) co_await socket.write_text(event);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/declare.hpp"
#include "providers/realtime/realtime_command.hpp"

namespace vantor::realtime {

// ---- wire types ---------------------------------------------------------------------------------

struct RealtimeTurnDetection {
  std::string type = "server_vad";
  std::optional<float> threshold;
  std::uint32_t silence_duration_ms = 0;
};
VANTOR_JSON_RECORD(RealtimeTurnDetection, (type, threshold, silence_duration_ms))

struct RealtimeSessionFields {
  std::vector<std::string> modalities;
  std::optional<std::string> instructions;
  std::string voice;
  std::string input_audio_format;
  std::string output_audio_format;
  // Always written: null turns the service's default voice detection off.
  std::optional<std::optional<RealtimeTurnDetection>> turn_detection;
  std::optional<std::string> tool_choice;
  std::optional<float> temperature;
  std::optional<std::uint32_t> max_response_output_tokens;
};
VANTOR_JSON_RECORD(RealtimeSessionFields, (modalities, instructions, voice, input_audio_format, output_audio_format,
                                           turn_detection, tool_choice, temperature, max_response_output_tokens))

struct RealtimeSessionUpdate {
  std::string type = "session.update";
  RealtimeSessionFields session;
};
VANTOR_JSON_RECORD(RealtimeSessionUpdate, (type, session))

struct RealtimeInputText {
  std::string type = "input_text";
  std::string text;
};
VANTOR_JSON_RECORD(RealtimeInputText, (type, text))

struct RealtimeUserMessage {
  std::string type = "message";
  std::string role = "user";
  std::vector<RealtimeInputText> content;
};
VANTOR_JSON_RECORD(RealtimeUserMessage, (type, role, content))

struct RealtimeItemCreate {
  std::string type = "conversation.item.create";
  RealtimeUserMessage item;
};
VANTOR_JSON_RECORD(RealtimeItemCreate, (type, item))

struct RealtimeAudioAppend {
  std::string type = "input_audio_buffer.append";
  std::string audio;
};
VANTOR_JSON_RECORD(RealtimeAudioAppend, (type, audio))

// Events without fields of their own: response.create, input_audio_buffer.commit.
struct RealtimeBareEvent {
  std::string type;
};
VANTOR_JSON_RECORD(RealtimeBareEvent, (type))

// ---- request mapping ----------------------------------------------------------------------------

// The service's modalities for the configured ones: "text-and-audio" is text and audio,
// "text-only" text, "audio-only" audio with text (the service refuses audio alone); any other
// text is passed on as it stands. Duplicates are dropped, the first place kept.
std::vector<std::string> wire_modalities(const std::vector<std::string>& modalities);

RealtimeSessionUpdate session_update(const SessionConfig& config);

// The JSON text of each event the command becomes, in sending order: a text is a user message
// followed by a request for a response; audio and its commit are one event each.
std::vector<std::string> client_events(const RealtimeCommand& command);

}  // namespace vantor::realtime
