// A process-wide facade for structured log events. The library emits; the application decides
// where events go by installing a sink. No sink is installed by default, and without one an
// event costs a single atomic load.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantor::log {

enum class Level : std::uint8_t { Error, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);

// A field value: plain text or an unsigned count.
using Value = std::variant<std::string, std::uint64_t>;

struct Field {
  std::string_view name;
  Value value;
};

struct Event {
  Level level;
  std::string_view target;     // the emitting module, e.g. "vantor::client"
  std::span<const Field> fields;  // "message" first, then the event's own fields
};

using Sink = std::function<void(const Event&)>;

// Installs the sink that receives every event from now on (an empty function removes it);
// returns the sink it replaces. Safe to call from any thread; a sink may be called from any thread.
Sink set_sink(Sink sink);

// Whether a sink is installed: lets callers skip building costly field values.
bool enabled();

void emit(Level level, std::string_view target, std::initializer_list<Field> fields);

// While one lives, the events this thread emits are kept, and reach the sink when the outermost
// one ends: a thread that runs work others wait on (the handlers of a runtime shared by several
// callers) lets go of that work before a sink, which may block or call back in, sees its events.
class HoldEvents {
 public:
  HoldEvents() noexcept;
  ~HoldEvents();
  HoldEvents(const HoldEvents&) = delete;
  HoldEvents& operator=(const HoldEvents&) = delete;

  // Whether events are kept, waiting for deliver().
  bool holds_any() const noexcept;
  // Hands the kept events to the sink now (the outermost hold only); later ones are kept again.
  void deliver() noexcept;

 private:
  bool outermost_;
};

}  // namespace vantor::log
