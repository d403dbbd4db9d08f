// Telling the application that a request went out other than the caller wrote it: a setting the
// model refuses is left out or turned into the form it takes, and the request is still sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantor::providers {

inline constexpr std::string_view kRequestNotesTarget = "vantor::providers";

// A warning through the log facade (core/log.hpp) with the provider, the model and what changed;
// held instead while a NotesHeld lives on the calling thread.
void note_request_change(std::string_view provider, std::string_view model, std::string_view change);

struct RequestNote {
  std::string provider;
  std::string model;
  std::string change;
};
using RequestNotes = std::vector<RequestNote>;

// Holds what the thread notes while it lives, so that a call says the notes of the body it sent
// once, however often it built one. A body is built in one stretch on one thread, with no
// suspension inside, so no other call's notes can land here.
class NotesHeld {
 public:
  explicit NotesHeld(RequestNotes& into);
  ~NotesHeld();
  NotesHeld(const NotesHeld&) = delete;
  NotesHeld& operator=(const NotesHeld&) = delete;

 private:
  RequestNotes* previous_;
};

// Says each of `notes` as note_request_change would have.
void say(const RequestNotes& notes);

}  // namespace vantor::providers
