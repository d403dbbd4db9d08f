#include "providers/request_notes.hpp"

#include <string>
#include <utility>

#include "core/log.hpp"

namespace vantor::providers {

namespace {

thread_local RequestNotes* held_notes = nullptr;

void emit(std::string_view provider, std::string_view model, std::string_view change) {
  log::emit(log::Level::Warn, kRequestNotesTarget,
            {{"message", std::string(change)}, {"provider", std::string(provider)}, {"model", std::string(model)}});
}

}  // namespace

void note_request_change(std::string_view provider, std::string_view model, std::string_view change) {
  if (!log::enabled()) return;
  if (held_notes) {
    held_notes->push_back({std::string(provider), std::string(model), std::string(change)});
    return;
  }
  emit(provider, model, change);
}

NotesHeld::NotesHeld(RequestNotes& into) : previous_(std::exchange(held_notes, &into)) {}

NotesHeld::~NotesHeld() { held_notes = previous_; }

void say(const RequestNotes& notes) {
  for (const RequestNote& note : notes) emit(note.provider, note.model, note.change);
}

}  // namespace vantor::providers
