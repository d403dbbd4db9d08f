// One request queued for a session's writer, in the order the session's callers made them.
#pragma once

#include <string>
#include <variant>

#include "providers/realtime/session_config.hpp"

namespace vantor::realtime {

struct SendText {
  std::string text;
};
struct SendAudio {
  std::string base64_audio;
};
struct CommitAudio {};
// The session's configuration, sent when the session opens and whenever it is replaced.
struct UpdateSession {
  SessionConfig config;
};

using RealtimeCommand = std::variant<SendText, SendAudio, CommitAudio, UpdateSession>;

}  // namespace vantor::realtime
